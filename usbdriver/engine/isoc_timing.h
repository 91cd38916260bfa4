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

// An isochronous endpoint's packets in each bus frame: one at full speed, and at high speed one every 2^(bInterval-1)
// microframes. 0 for an interval longer than a frame, which no stream here serves.
constexpr uint32_t isocPacketsPerBusFrame(uint8_t bInterval, bool highSpeed) {
    constexpr uint8_t kLongestInterval = 4;
    if (!highSpeed) {
        return bInterval == 1 ? 1 : 0;
    }
    return bInterval >= 1 && bInterval <= kLongestInterval ? kMicroframesPerFrame >> (bInterval - 1U) : 0;
}

// Negative when `to` lies before `from`. The frame counter wraps after 49 days, so frames are never compared directly.
constexpr int32_t busFramesBetween(uint32_t from, uint32_t to) {
    return static_cast<int32_t>(to - from);
}
