// Audio over isochronous pipes while nothing goes wrong.
#include <gmock/gmock.h>

#include <cstdlib>

#include "tests/usbdriver/engine/stream_rig.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Speed;

// Only the presence of the variable counts, so LONG_TESTS=0 or an empty value also selects the
// long run.
bool isLongRun() {
    return std::getenv("LONG_TESTS") != nullptr;
}

// Every format of the device at every rate that the bus can carry.
std::vector<StoredFormat> formatsOf(sim::UsbId id, Speed speed) {
    // The result of the lookup is dereferenced unchecked, so the id has to be one that the
    // simulator knows.
    const sim::Formats offered = sim::findProduct(id)->formatsAt(speed);
    std::vector<StoredFormat> formats;
    // Capture formats drive the list wherever the product has any, and playback formats do so only
    // for a product without input.
    for (const sim::Format& format : offered.capture.empty() ? offered.playback : offered.capture) {
        for (const uint32_t rate : format.rates) {
            // A direction that the product lacks gets 0 channels. One that it has borrows the
            // channels and bits of the format being walked, so a duplex product's playback is
            // expected to match its capture.
            formats.push_back({rate, offered.capture.empty() ? 0 : format.channels, format.bits,
                               offered.playback.empty() ? 0 : format.channels, format.bits});
        }
    }
    return formats;
}

// The parameter is only the product and the speed. The formats depend on both, so the test body
// loops over them.
class IsocMatrix : public ::testing::TestWithParam<std::tuple<sim::UsbId, Speed>> {};

// The short run gives each format one of the modes, in turn.
TEST_P(IsocMatrix, EveryFormatIsBitExactInEveryModeLong) {
    const auto [id, speed] = GetParam();
    uint32_t turn = 0;
    for (const StoredFormat& format : formatsOf(id, speed)) {
        ++turn;
        for (uint32_t mode = 1; mode <= kPerformanceModeCount; ++mode) {
            // The remainder plus one stays within 1 to the mode count: the first format gets mode
            // 2, and mode 1 comes up when the turn reaches a multiple of the count.
            if (!isLongRun() && mode != turn % kPerformanceModeCount + 1) {
                continue;
            }
            // The wake changes every second turn: turn 1 uses Apc, 2 and 3 Event, 4 and 5 Apc.
            // Switching on every turn would tie it to odd and even modes in the short run.
            const StreamSetup setup{id, speed, format, mode, turn / 2 % 2 == 0 ? Wake::Apc : Wake::Event};
            StreamRig rig(setup);
            EXPECT_TRUE(rig.startsFlawless(isLongRun() ? 1s : 250ms)) << describe(setup);
            // A stream can be bit exact at the wrong rate, so the rate is checked by itself. A
            // mismatch ends the test for this product and speed.
            ASSERT_EQ(rig.client.state().format.rate, format.rate) << describe(setup);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, IsocMatrix,
                         ::testing::Combine(::testing::Values(sim::kClassDuplex, sim::kClassCaptureOnly,
                                                              sim::kClassPlaybackOnly),
                                            ::testing::Values(Speed::Full, Speed::High)));

TEST(IsocStreaming, ProductsWithAWireFormatOfTheirOwnAreBitExact) {
    // Formats read as rate, input channels, input bits, output channels, output bits; a trailing 6
    // is the mode. For the wide product, 192000 frames of 16 channels at 4 bytes, spread over 8000
    // microframes a second, make 1536 bytes each.
    const StreamSetup kSetups[] = {
        {{0x0DBA, 0x1000}, Speed::Full, kStereo48k},
        {{0x0DBA, 0x3000}, Speed::Full, {44100, 2, 24, 2, 24}},
        {{0x0A4E, 0x4040}, Speed::Full, {96000, 1, 24, 1, 24}},
        {{0x0A4E, 0x2040}, Speed::Full, kStereo48k},
        {{0x133E, 0x6000}, Speed::Full, {48000, 1, 24, 2, 24}},
        {{0x0A92, 0x0021}, Speed::Full, {48000, 2, 16, 2, 16}},
        {{0x0A4A, 0x0012}, Speed::Full, {44100, 2, 16, 2, 24}},
        {{0x20B1, 0x0002}, Speed::High, {192000, 2, 32, 2, 32}},
        {sim::kAnyDuplexProduct, Speed::Full, kStereo48k},
        {sim::kAnyIsocProduct, Speed::Full, kStereo48k},
        {sim::kAnyBulkProduct, Speed::Full, kStereo48k},
        {sim::kClassRateRange, Speed::Full, {22050, 2, 16, 2, 16}, 6},
        // Packets of more than 1,024 bytes, and requests that decode to more than the input buffer holds.
        {sim::kClassWide, Speed::High, {192000, 16, 32, 16, 32}, 6},
        {sim::kClassWide, Speed::High, {96000, 32, 24, 32, 24}, 6},
    };
    for (const StreamSetup& setup : kSetups) {
        StreamRig rig(setup);
        EXPECT_TRUE(rig.startsFlawless(250ms)) << describe(setup);
        EXPECT_EQ(rig.client.state().format.inChannels, setup.format.inChannels) << describe(setup);
    }
}

// At these rates the short modes' windows leave too little time for the playback to reach the driver, so their output
// waits longer. They keep their buffers, and so stay no later than the slower modes.
TEST(IsocStreaming, AtLowRatesTheShortModesKeepTheirBuffersAndAreBitExact) {
    const struct {
        sim::UsbId id;
        uint32_t rate;
        std::vector<uint32_t> modes;
    } cases[] = {{sim::kClassDuplex, 32000, {2, 3}}, {sim::kClassRateRange, 22050, {1, 2, 3, 4}}};
    // Indexed by mode less one, so mode 3 expects 192 frames.
    constexpr std::array<uint32_t, 4> kModesOwnBuffers = {64, 128, 192, 256};
    for (const auto& c : cases) {
        for (const uint32_t mode : c.modes) {
            const StreamSetup setup{c.id, Speed::Full, {c.rate, 2, 16, 2, 16}, mode};
            StreamRig rig(setup);
            rig.startAndSettle();
            EXPECT_EQ(rig.client.state().BufferSize, kModesOwnBuffers.at(mode - 1)) << describe(setup);
            EXPECT_TRUE(rig.staysFlawless(300ms)) << describe(setup);
        }
    }
}

TEST(IsocStreaming, AMonoInputArrivesOnBothChannels) {
    StreamRig rig({.id = {0x0D8C, 0x000E}, .format = {44100, 2, 16, 2, 16}});
    rig.startAndSettle();
    rig.client.startRecording();
    rig.measure(100ms);

    const std::vector<int32_t>& recording = rig.client.recording();
    sim::PatternChecker left;
    // Samples are interleaved in pairs. The left one is checked against the pattern and the right
    // one against the left, which proves both.
    for (size_t sample = 0; sample < recording.size(); sample += 2) {
        left.check({&recording[sample], 1}, 16);
        ASSERT_EQ(recording[sample + 1], recording[sample]);
    }
    EXPECT_TRUE(left.tally().flawless()) << left.tally();
    EXPECT_TRUE(rig.device.audio().played().flawless());
}

TEST(IsocStreaming, TheRoundTripIsTheClientsOffsetAndNeverMoves) {
    constexpr uint32_t kDeviceDelay = 48;
    for (uint32_t mode = 1; mode <= kPerformanceModeCount; ++mode) {
        StreamRig rig({.speed = Speed::High, .mode = mode});
        rig.device.audio().loopBack();
        rig.startAndSettle();
        // The equality is checked twice on one running stream, so an offset that creeps by even a
        // single frame fails the second time.
        for (const sim::Duration duration : {100ms, 300ms}) {
            ASSERT_TRUE(rig.staysFlawless(duration)) << "mode " << mode;
            EXPECT_EQ(rig.client.roundTrip(), rig.client.state().latencySum + kDeviceDelay) << "mode " << mode;
        }
    }
}

// Without following the input, the device's buffer would give out within six seconds.
TEST(IsocStreaming, TheOutputFollowsADriftingClock) {
    for (const auto& [speed, drift] :
         {std::pair{Speed::Full, 200}, {Speed::Full, -200}, {Speed::High, 200}, {Speed::High, -200}}) {
        StreamRig rig({.speed = speed, .format = {44100, 2, 16, 2, 16}});
        rig.device.audio().setDrift(drift);
        rig.startAndSettle();
        // At 44100 Hz, 200 ppm is about 8.8 frames a second, so a minute builds up some 529
        // frames.
        EXPECT_TRUE(rig.staysFlawless(60s)) << drift << " ppm";
    }
}

TEST(IsocStreaming, NoOrderOfTheThreadsCostsASample) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        // Seeds 3 and 6 take the playback-only product, one in mode 6 and the other in mode 2, so
        // both products meet both modes.
        const StreamSetup setup{.id = seed % 3 == 0 ? sim::kClassPlaybackOnly : sim::kClassDuplex,
                                .mode = seed % 2 == 0 ? 2U : 6U,
                                .machine = {.seed = seed, .jitter = 50us}};
        StreamRig rig(setup);
        rig.startAndSettle();
        EXPECT_TRUE(rig.staysFlawless(500ms)) << describe(setup);
    }
}

TEST(IsocStreaming, AClientWithAShortPeriodJoinsWithoutDisturbingOneWithALongPeriod) {
    StreamRig rig({.mode = 6});
    rig.startAndSettle();
    rig.client.device().setPerformanceMode(1);
    StreamingClient joining(rig.device.path());
    // Silence adds nothing to the pattern that the rig's own client is playing.
    joining.playConstant(0);

    rig.measure(20ms);
    joining.start();
    rig.bench.sleep(200ms);
    // The text has to match the driver's log to the letter, odd spelling included.
    EXPECT_EQ(rig.logged("SMALLEST BUFFERSIZZE CHANGED TO :48 MS:1"), 1U);
    joining.stop();
    // Time after the stop lets the check below cover the leaving as well as the joining.
    rig.bench.sleep(100ms);
    EXPECT_TRUE(rig.wasFlawless());
}

TEST(IsocStreaming, ThePassNeitherAllocatesNorWaits) {
    for (const sim::UsbId id : {sim::kClassDuplex, sim::kClassCaptureOnly, sim::kClassPlaybackOnly}) {
        StreamRig rig({.id = id, .mode = 1});
        StreamingClient joining(rig.device.path(), Wake::Event);
        rig.startAndSettle();
        sim::RealTimeRecord& record = rig.bench.machine().realTimeRecord();
        // Cleared once both clients exist and the stream has settled, so that setup work is not
        // counted but the join and the leave are.
        record = {};

        joining.start();
        rig.measure(50ms);
        joining.stop();
        // Shows that the pass really ran, about once a millisecond; otherwise the zero counts
        // below would prove nothing.
        EXPECT_GE(rig.client.switches(), 49U);
        EXPECT_EQ(record.allocations, 0U);
        EXPECT_EQ(record.otherWaits, 0U);
    }
}

}  // namespace
}  // namespace test
