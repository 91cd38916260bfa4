#include "shared/performance_modes.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "shared/device_specific.h"
#include "shared/playback_timing.h"

namespace {

using ModeColumn = std::array<uint32_t, kPerformanceModeCount>;

// What the modes mean for one family of devices.
struct PerformanceModeTables {
    ModeColumn windowMs;  // Input and output latency together.
    ModeColumn windowMsAtHighRates;
    uint32_t inputLatencyOffset;
    bool fastestBufferFollowsRate;
    // Playback goes out on isochronous requests that the real-time pass fills ahead of the bus, paced by the input's.
    bool playbackIsPacedByInput;
    // What the device keeps of its playback before it sounds it, beyond the lead that the driver gives it.
    uint32_t heldPlaybackMs;
};

constexpr PerformanceModeTables kIsocProtocolTables = {
    {15, 20, 30, 40, 50, 70}, {15, 20, 30, 40, 50, 70}, 68, true, false, 0};
constexpr PerformanceModeTables kBulkProtocolTables = {
    {9, 13, 20, 30, 50, 80}, {7, 10, 14, 20, 30, 40}, 51, false, false, 0};
// A class device starts to play a packet in the bus frame after the one that brought it.
constexpr PerformanceModeTables kClassDeviceTables = {
    {10, 16, 25, 35, 45, 60}, {10, 16, 25, 35, 45, 60}, 136, true, true, 1};

constexpr uint32_t kLowestHighRate = 88200;

constexpr std::array<const char*, kPerformanceModeCount> kModeNames = {"highspeed", "rapid",          "fast",
                                                                       "normal",    "relaxed normal", "relaxed"};
constexpr ModeColumn kBufferSizes = {64, 128, 192, 256, 512, 1024};

// On an isochronous pipe the fastest mode's buffer is about one USB frame of audio.
constexpr struct {
    uint32_t rate;
    uint32_t frames;
} kFastestBufferSizes[] = {{32000, 32}, {44100, 49},   {48000, 48},  {88200, 98},
                           {96000, 96}, {176400, 196}, {192000, 192}};

constexpr uint64_t kMsPerSecond = 1000;

// A buffer that lasts less than this needs more blocks.
constexpr uint64_t kShortBufferMs = 2;
constexpr uint32_t kBlockCount = 2;
constexpr uint32_t kBlockCountOfShortBuffer = 4;

constexpr uint32_t kLeastOutputBuffers = 2;

size_t rowOf(uint32_t mode) {
    return (isPerformanceMode(mode) ? mode : kDefaultPerformanceMode) - 1;
}

const PerformanceModeTables& tablesFor(const DeviceSpecific& profile) {
    if (profile.isIsocProtocolProduct()) {
        return kIsocProtocolTables;
    }
    return profile.isBulkProtocolProduct() ? kBulkProtocolTables : kClassDeviceTables;
}

uint32_t bufferSizeOf(const PerformanceModeTables& tables, size_t row, uint32_t rate) {
    if (row == 0 && tables.fastestBufferFollowsRate) {
        for (const auto& entry : kFastestBufferSizes) {
            if (entry.rate == rate) {
                return entry.frames;
            }
        }
    }
    return kBufferSizes[row];
}

}  // namespace

const char* performanceModeName(uint32_t mode) {
    return kModeNames[rowOf(mode)];
}

namespace {

void computeForBuffer(StreamState& state, const PerformanceModeTables& tables, size_t row, uint32_t bufferSize) {
    const uint32_t rate = state.format.rate;
    state.BufferSize = bufferSize;
    const bool isShort = state.BufferSize * kMsPerSecond < kShortBufferMs * rate;
    state.blockCount = isShort ? kBlockCountOfShortBuffer : kBlockCount;
    state.inputLatency = state.BufferSize + tables.inputLatencyOffset;

    // At a low rate the input latency alone can be more than the whole window.
    const uint64_t windowMs = (rate < kLowestHighRate ? tables.windowMs : tables.windowMsAtHighRates)[row];
    const auto windowFrames = static_cast<uint32_t>(rate * windowMs / kMsPerSecond);
    const uint32_t restOfWindow = windowFrames - std::min(windowFrames, state.inputLatency);
    state.outputLatency = std::max(restOfWindow, kLeastOutputBuffers * state.BufferSize);
    state.latencySum = state.inputLatency + state.outputLatency - tables.inputLatencyOffset;
}

// A client's playback must reach the driver before the pass that fills the bus with it, which works a request and the
// margin ahead of the capture that it has. The client answers whole periods, and the capture grows by the packets of
// whole bus frames, so the period that the client has answered ends up to a period less one step behind that capture.
// At a rate of whole frames per millisecond the step is the common divisor of the period and a packet. Answers the
// least lead that the playback needs.
uint32_t leadForPlayback(const StreamState& state) {
    const uint64_t rate = state.format.rate;
    const bool hasBothDirections = state.format.inChannels != 0 && state.format.outChannels != 0;
    if (rate == 0 || !hasBothDirections) {
        return 0;
    }
    const uint32_t ms = msPerRequestFor(state.BufferSize, state.format.rate);
    const auto aheadFrames =
        static_cast<uint32_t>(((ms + framesAheadMargin(ms)) * rate + kMsPerSecond - 1) / kMsPerSecond);
    const uint32_t step =
        rate % kMsPerSecond == 0 ? std::gcd(state.BufferSize, state.format.rate / kBusFramesPerSecond) : 1;
    return state.BufferSize - step + aheadFrames;
}

}  // namespace

void computeStreamBuffers(StreamState& state, const DeviceSpecific& profile) {
    const PerformanceModeTables& tables = tablesFor(profile);
    computeStreamBuffersForPeriod(state, profile,
                                  bufferSizeOf(tables, rowOf(state.PerformanceMode), state.format.rate));
}

void computeStreamBuffersForPeriod(StreamState& state, const DeviceSpecific& profile, uint32_t periodFrames) {
    const PerformanceModeTables& tables = tablesFor(profile);
    computeForBuffer(state, tables, rowOf(state.PerformanceMode), periodFrames);

    // At some low rates a short mode's window leaves the playback too short a lead. The output then waits longer: a
    // larger buffer would do as well, but would make the mode later than the slower ones.
    if (const uint32_t lead = leadForPlayback(state); tables.playbackIsPacedByInput && state.latencySum < lead) {
        state.outputLatency += lead - state.latencySum;
        state.latencySum = lead;
    }

    // The family's offset stands for the device's own part of the round trip. At the highest rates what the device
    // holds is more frames than that, and a host that is told less would place its recording too late.
    const auto heldFrames =
        static_cast<uint32_t>((uint64_t{state.format.rate} * tables.heldPlaybackMs + kMsPerSecond - 1) / kMsPerSecond);
    state.outputLatency += heldFrames - std::min(heldFrames, tables.inputLatencyOffset);
}
