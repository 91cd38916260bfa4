#include "shared/performance_modes.h"

#include <gtest/gtest.h>

#include <array>

#include "shared/device_specific.h"

namespace {

constexpr DeviceId kIsocProtocol{0x1210, 0x001A};
constexpr DeviceId kBulkProtocol{0x0A4A, 0xFFDB};
constexpr DeviceId kOther{0xFFFE, 0x0001};

TEST(PerformanceModes, GiveTheBuffersAndLatenciesOfEachFamily) {
    const struct {
        DeviceId product;
        uint32_t mode, rate;
        // Buffer size, block count, input latency, output latency, latency sum.
        std::array<uint32_t, 5> expected;
    } cases[] = {
        {kIsocProtocol, 1, 44100, {49, 4, 117, 544, 593}},
        {kIsocProtocol, 1, 192000, {192, 4, 260, 2620, 2812}},
        {kIsocProtocol, 2, 96000, {128, 4, 196, 1724, 1852}},
        {kIsocProtocol, 3, 96000, {192, 2, 260, 2620, 2812}},
        {kIsocProtocol, 4, 48000, {256, 2, 324, 1596, 1852}},
        {kIsocProtocol, 5, 48000, {512, 2, 580, 1820, 2332}},
        {kBulkProtocol, 1, 48000, {64, 4, 115, 317, 381}},
        {kBulkProtocol, 1, 88200, {64, 4, 115, 502, 566}},
        {kBulkProtocol, 4, 44100, {256, 2, 307, 1016, 1272}},
        {kBulkProtocol, 6, 96000, {1024, 2, 1075, 2765, 3789}},
        {kOther, 1, 32000, {32, 4, 168, 152, 184}},
        {kOther, 6, 44100, {1024, 2, 1160, 2048, 3072}},
        // A bus frame of playback that the device holds is more than the offset.
        {kOther, 1, 192000, {192, 4, 328, 1648, 1784}},
        {kOther, 4, 176400, {256, 4, 392, 5823, 6038}},
        // Numbers that are no mode count as the normal one.
        {kOther, 0, 48000, {256, 2, 392, 1288, 1544}},
        {kOther, 7, 48000, {256, 2, 392, 1288, 1544}},
        // A rate without a buffer size of its own, and a window that is shorter than the input latency.
        {kOther, 1, 8000, {64, 2, 200, 128, 192}},
    };
    for (const auto& c : cases) {
        DeviceSpecific profile;
        profile.initDevSpec(c.product.idVendor, c.product.idProduct);
        profile.setHighSpeed();
        StreamState state;
        state.PerformanceMode = c.mode;
        state.format.rate = c.rate;

        computeStreamBuffers(state, profile);

        EXPECT_EQ(
            (std::array{state.BufferSize, state.blockCount, state.inputLatency, state.outputLatency, state.latencySum}),
            c.expected)
            << std::hex << c.product.idVendor << std::dec << " in mode " << c.mode << " at " << c.rate;
    }
}

// Playback is filled a request and a margin ahead of the bus, and a client answers a whole period late. Where a mode's
// window leaves too little time for both, the output waits longer, and the mode keeps its buffer.
TEST(PerformanceModes, GiveADeviceInBothDirectionsALeadThatLeavesTimeForPlayback) {
    const struct {
        uint32_t mode, rate, inputs, outputs;
        std::array<uint32_t, 5> expected;
    } cases[] = {
        {2, 32000, 2, 2, {128, 2, 264, 352, 480}},
        {3, 32000, 2, 2, {192, 2, 328, 544, 736}},
        {1, 22050, 2, 2, {64, 2, 200, 176, 240}},
        {4, 22050, 2, 2, {256, 2, 392, 573, 829}},
        // These have time enough.
        {1, 32000, 2, 2, {32, 4, 168, 152, 184}},
        {4, 32000, 2, 2, {256, 2, 392, 728, 984}},
        {2, 44100, 2, 2, {128, 2, 264, 441, 569}},
        {5, 22050, 2, 2, {512, 2, 648, 1024, 1536}},
        // Without input nothing paces the playback, and without playback nothing can be late.
        {2, 32000, 0, 2, {128, 2, 264, 256, 384}},
        {2, 32000, 2, 0, {128, 2, 264, 256, 384}},
    };
    for (const auto& c : cases) {
        DeviceSpecific profile;
        profile.initDevSpec(kOther.idVendor, kOther.idProduct);
        StreamState state;
        state.PerformanceMode = c.mode;
        state.format.rate = c.rate;
        state.format.inChannels = c.inputs;
        state.format.outChannels = c.outputs;

        computeStreamBuffers(state, profile);

        EXPECT_EQ(
            (std::array{state.BufferSize, state.blockCount, state.inputLatency, state.outputLatency, state.latencySum}),
            c.expected)
            << c.inputs << " in, " << c.outputs << " out in mode " << c.mode << " at " << c.rate;
    }
}

// A user who picks a faster mode expects a shorter latency, and never a longer one.
TEST(PerformanceModes, NoModeIsLaterThanTheNextSlowerOne) {
    for (const DeviceId& product : {kIsocProtocol, kBulkProtocol, kOther}) {
        DeviceSpecific profile;
        profile.initDevSpec(product.idVendor, product.idProduct);
        profile.setHighSpeed();
        for (const uint32_t rate : {8000U, 11025U, 16000U, 22050U, 24000U, 32000U, 44100U, 48000U, 64000U, 88200U,
                                    96000U, 176400U, 192000U}) {
            uint32_t previous = 0;
            for (uint32_t mode = 1; mode <= kPerformanceModeCount; ++mode) {
                StreamState state;
                state.PerformanceMode = mode;
                state.format.rate = rate;
                state.format.inChannels = 2;
                state.format.outChannels = 2;
                computeStreamBuffers(state, profile);
                const uint32_t latency = state.inputLatency + state.outputLatency;
                EXPECT_GE(latency, previous)
                    << std::hex << product.idVendor << std::dec << " in mode " << mode << " at " << rate;
                previous = latency;
            }
        }
    }
}

}  // namespace
