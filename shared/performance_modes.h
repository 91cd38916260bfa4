// The six latency settings from which a user chooses. The USB driver sizes its stream by them and the ASIO driver
// reports its latencies by them, so both compile the same tables.
#pragma once

#include <cstdint>

#include "shared/stream_state.h"

// Modes count from 1, the shortest latency.
constexpr uint32_t kPerformanceModeCount = 6;
constexpr uint32_t kDefaultPerformanceMode = 4;

constexpr bool isPerformanceMode(uint32_t mode) {
    return mode >= 1 && mode <= kPerformanceModeCount;
}

// A number that is no mode has the default mode's name.
const char* performanceModeName(uint32_t mode);

// Fills in the buffer size, the block count and the latencies from the state's mode and rate.
void computeStreamBuffers(StreamState& state, const DeviceSpecific& profile);

// The same for a client whose period is not the mode's buffer at the state's rate: the figures that the mode gives a
// buffer of that many frames.
void computeStreamBuffersForPeriod(StreamState& state, const DeviceSpecific& profile, uint32_t periodFrames);
