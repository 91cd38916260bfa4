// What a host is told of the latency, against the round trip that its own playback takes back to it.
#include <gmock/gmock.h>

#include <map>

#include "tests/usbdriver/engine/stream_rig.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Speed;

// At each rate that the product offers, from the lowest up, the last format of 24 bits at most that has both
// directions: clients play no more than 24.
std::vector<StoredFormat> duplexFormatsOf(sim::UsbId id, Speed speed) {
    const sim::Formats offered = sim::findProduct(id)->formatsAt(speed);
    std::map<uint32_t, StoredFormat> byRate;
    for (const sim::Format& out : offered.playback) {
        for (const sim::Format& in : offered.capture) {
            for (const uint32_t rate : out.rates) {
                if (in.offers(rate) && out.bits == in.bits && out.bits <= 24) {
                    byRate.insert_or_assign(rate, StoredFormat{rate, in.channels, in.bits, out.channels, out.bits});
                }
            }
        }
    }
    std::vector<StoredFormat> formats;
    for (const auto& [rate, format] : byRate) {
        formats.push_back(format);
    }
    return formats;
}

// A host that is told too short a latency places what it records too late against what it plays, and one that is told
// much more waits for nothing. What a family's device adds to the lead of the playback is known only to so many frames.
TEST(Latency, HostsAreToldTheRoundTripAtEveryRateInEveryFamily) {
    const struct {
        sim::UsbId id;
        uint32_t margin;
    } products[] = {
        {sim::kAnyBulkProduct, 51}, {{0x0A4A, 0xD064}, 51},  {sim::kAnyIsocProduct, 68},
        {sim::kClassDuplex, 136},   {{0x0926, 0x0202}, 136}, {sim::kAnyDuplexProduct, 136},
    };
    for (const auto& [id, margin] : products) {
        for (const StoredFormat& format : duplexFormatsOf(id, Speed::High)) {
            for (const uint32_t mode : {1U, kDefaultPerformanceMode, kPerformanceModeCount}) {
                const StreamSetup setup{id, Speed::High, format, mode};
                StreamRig rig(setup);
                rig.device.audio().loopBack();
                rig.startAndSettle();
                ASSERT_TRUE(rig.staysFlawless()) << describe(setup);
                const StreamState& state = rig.client.state();
                ASSERT_EQ(state.format.rate, format.rate) << describe(setup);
                const uint32_t reported = state.inputLatency + state.outputLatency;
                EXPECT_LE(rig.client.roundTrip(), reported) << describe(setup);
                EXPECT_GE(rig.client.roundTrip() + margin, reported) << describe(setup);
            }
        }
    }
}

}  // namespace
}  // namespace test
