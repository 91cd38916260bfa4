// How far ahead of the bus the USB driver fills isochronous playback, and so how early a client's playback must reach
// it. The USB driver keeps to this, and the stream's latencies are worked out from it, in both drivers.
#pragma once

#include <algorithm>
#include <cstdint>

// A bus frame lasts one millisecond at either speed.
constexpr uint32_t kBusFramesPerSecond = 1000;
constexpr uint32_t kMaxMsPerRequest = 10;

// The thread wakes once for each request, so the requests are made as long as the most demanding client's period.
constexpr uint32_t msPerRequestFor(uint32_t periodFrames, uint32_t rate) {
    return rate == 0 ? kMaxMsPerRequest : std::clamp(periodFrames * kBusFramesPerSecond / rate, 1U, kMaxMsPerRequest);
}

// A host controller may read an isochronous OUT packet from its buffer up to a frame before the packet's own frame.
constexpr int32_t kControllerReadAheadFrames = 1;

// The bus frames that must be filled at the end of a pass: those until the next pass, some for its being late, and the
// one that the controller may have read already.
constexpr int32_t framesAheadMargin(uint32_t msPerRequest) {
    const auto untilLatePass = static_cast<int32_t>(msPerRequest == 1 ? 3 : msPerRequest + (msPerRequest < 5 ? 3 : 5));
    return untilLatePass + kControllerReadAheadFrames;
}
