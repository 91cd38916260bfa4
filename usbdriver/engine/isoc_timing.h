// The bus's time base, by which isochronous requests are scheduled. A bus frame lasts one millisecond at either speed.
#pragma once

#include <cstdint>

#include "shared/playback_timing.h"

constexpr uint32_t kMicroframesPerFrame = 8;

constexpr uint32_t kMaxPacketsPerRequest = kMaxMsPerRequest * kMicroframesPerFrame;

// How far ahead of the bus a stream's first request is scheduled.
constexpr uint32_t kStartLeadFrames = 4;

constexpr uint32_t packetsPerBusFrame(bool highSpeed) {
    return highSpeed ? kMicroframesPerFrame : 1;
}

// Negative when `to` lies before `from`. The frame counter wraps after 49 days, so frames are never compared directly.
constexpr int32_t busFramesBetween(uint32_t from, uint32_t to) {
    return static_cast<int32_t>(to - from);
}
