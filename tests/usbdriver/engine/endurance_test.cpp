// What only time brings out: a sample clock that creeps away from the bus, memory that grows, and the bus's frame
// counter coming round to 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "tests/usbdriver/engine/stream_rig.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Speed;

// Leaves every device the time to start.
constexpr uint32_t kFramesBeforeWrap = 10'000;

struct Family {
    const char* name;
    StreamSetup setup;
};

StreamSetup shortlyBeforeTheWrap(StreamSetup setup) {
    setup.machine.firstUsbFrame = -kFramesBeforeWrap;
    return setup;
}

// Wakes halfway through the frame, when the requests that ended with the last one have been replaced.
void sleepUntilFrame(Bench& bench, int32_t frame) {
    const auto left = static_cast<int32_t>(frame - sim::currentUsbFrame());
    ASSERT_GT(left, 0);
    bench.sleep(left * 1ms + 500us - bench.machine().now() % 1ms);
}

// Six channels make a ring whose capacity is no power of two.
const Family kFamilies[] = {
    {"AudioClass", {sim::kClassDuplex, Speed::High, {44100, 2, 24, 2, 24}, 3}},
    {"VendorDuplex", {sim::kAnyDuplexProduct, Speed::Full, {48000, 2, 24, 2, 24}, 4}},
    {"IsochronousProtocol", {{0x15E4, 0x0078}, Speed::High, {44100, 6, 24, 4, 24}, 2}},
    {"BulkProtocol", {{0x200C, 0x1009}, Speed::High, {48000, 6, 24, 4, 24}, 1}},
};

class EnduranceLong : public testing::TestWithParam<Family> {};

// The clock begins fast and ends slow. In half an hour of either it gets hundreds of buffers away from the bus.
TEST_P(EnduranceLong, AnHourOnADriftingClockLosesNoSampleAndTakesNoMemory) {
    constexpr double kMostDrift = 200;
    constexpr sim::Duration kStep = 100ms;
    const sim::Duration duration = std::getenv("LONG_TESTS") != nullptr ? sim::Duration(1h) : 3s;

    StreamSetup setup = shortlyBeforeTheWrap(GetParam().setup);
    setup.machine.jitter = 50us;
    StreamRig rig(setup);
    sleepUntilFrame(rig.bench, -2000);
    rig.startAndSettle();
    ASSERT_TRUE(rig.staysFlawless());

    const sim::Machine& machine = rig.bench.machine();
    const auto memory = [&] {
        return std::tuple(machine.bytesInUse(), machine.resourcesInUse(), machine.allocationCount());
    };
    const auto memoryAtFirst = memory();
    for (sim::Duration passed = {}; passed < duration; passed += kStep) {
        rig.device.audio().setDrift(std::lround(kMostDrift * std::cos(std::numbers::pi * passed / duration)));
        rig.bench.sleep(kStep);
        ASSERT_TRUE(rig.wasFlawless()) << "after " << passed / 1ms << " ms";
    }
    EXPECT_EQ(memory(), memoryAtFirst);

    // A direction that has merely stopped shows no wrong sample either.
    const uint64_t frames = setup.format.rate * (duration / 1s);
    EXPECT_GE(rig.client.captured().goodFrames, frames);
    EXPECT_GE(rig.device.audio().played().goodFrames, frames);
}

INSTANTIATE_TEST_SUITE_P(Families, EnduranceLong, testing::ValuesIn(kFamilies),
                         [](const auto& row) { return row.param.name; });

// The counter's last number is -1, and must not be taken for a failure. The shortest mode has a pass in every frame or
// every other, and no margin for one that is left out.
TEST(FrameCounterWrap, AStreamKeepsItsSamplesAndRequestsThroughTheLastFrame) {
    const std::pair<StreamSetup, uint8_t> streamsAndPacingPipes[] = {
        {{.mode = 1}, sim::kCaptureEndpoint},
        {{.id = sim::kClassPlaybackOnly, .format = {48000, 0, 24, 2, 24}, .mode = 1}, sim::kPlaybackEndpoint},
        {{sim::kAnyBulkProduct, Speed::High, {48000, 8, 24, 8, 24}, 1}, sim::kKeepAliveEndpoint},
    };
    for (const auto& [setup, endpoint] : streamsAndPacingPipes) {
        for (const int32_t start : {-400, -401}) {
            SCOPED_TRACE(describe(setup));
            StreamRig rig(shortlyBeforeTheWrap(setup));
            sleepUntilFrame(rig.bench, start);
            rig.startAndSettle();
            sleepUntilFrame(rig.bench, -20);
            const size_t requests = rig.device.port().pendingTransfers(endpoint);
            EXPECT_TRUE(rig.staysFlawless(60ms));
            EXPECT_EQ(rig.device.port().pendingTransfers(endpoint), requests);
        }
    }
}

}  // namespace
}  // namespace test
