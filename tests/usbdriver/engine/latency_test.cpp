// What a host is told of the latency, against the round trip that its own playback takes back to it.
#include <gmock/gmock.h>

#include "tests/usbdriver/engine/stream_rig.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Speed;

// A host that is told too short a latency places what it records too early against what it plays.
TEST(Latency, HostsAreToldNoLessThanTheRoundTripInEveryFamily) {
    const struct {
        sim::UsbId id;
        Speed speed;
        uint32_t inputs, outputs;
    } products[] = {
        {sim::kAnyBulkProduct, Speed::High, 8, 8},
        {sim::kAnyIsocProduct, Speed::High, 2, 2},
        {sim::kClassDuplex, Speed::High, 2, 2},
        {sim::kAnyDuplexProduct, Speed::High, 2, 2},
    };
    for (const auto& product : products) {
        for (const uint32_t rate : {44100U, 48000U, 96000U}) {
            for (const uint32_t mode : {1U, kDefaultPerformanceMode}) {
                const StreamSetup setup{
                    product.id, product.speed, {rate, product.inputs, 24, product.outputs, 24}, mode};
                StreamRig rig(setup);
                rig.device.audio().loopBack();
                rig.startAndSettle();
                ASSERT_TRUE(rig.staysFlawless()) << describe(setup);
                const StreamState& state = rig.client.state();
                ASSERT_EQ(state.format.rate, rate) << describe(setup);
                EXPECT_LE(rig.client.roundTrip(), state.inputLatency + state.outputLatency) << describe(setup);
            }
        }
    }
}

}  // namespace
}  // namespace test
