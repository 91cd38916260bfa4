// The latency that a host is told, against what it measures from its own buffer switches.
#include <algorithm>
#include <atomic>

#include "asio/driver/zk_asio_driver.h"
#include "tests/asio/support/asio_fixture.h"

namespace test {
namespace {

// A stretch of a host's stream after its start: its echo, and the most input that a switch found beyond its period.
struct Stretch {
    Echo echo;
    uint32_t mostLeftOver = 0;
};

class Latency : public AsioTest {
protected:
    // The first requests are long whatever the mode, so the stretch begins once they have gone.
    Stretch startAndListen(TestHost& host) {
        ZkWinDevice& current = *static_cast<ZkAsioDriver*>(host.operator->())->currentDevice();
        std::atomic<uint32_t> mostLeftOver = 0;
        host.inCallback = [&](size_t) { mostLeftOver = std::max(mostLeftOver.load(), current.availableInputFrames()); };
        EXPECT_EQ(host.createBuffersAndStart(), ASE_OK);
        pump(250ms);
        host.forgetInput();
        mostLeftOver = 0;
        pump(200ms);
        // The callback watches locals of this call, so it must be done with before they go.
        host->stop();
        host.inCallback = nullptr;
        return {host.echo(), mostLeftOver.load()};
    }
};

constexpr uint32_t kMsPerSecond = 1000;

// The request length follows the host's period within these bounds, and beside a bulk output within the shorter one.
constexpr uint32_t kShortestRequestMs = 1;
constexpr uint32_t kLongestRequestMs = 10;
constexpr uint32_t kRequestMsBesideBulkOutput = 2;

// The round trip is the lead of the playback and what the device adds to it, which the host is told as a fixed number
// of frames for each family. The highest rate shows what the device holds at the bus, more than that number, and that a
// buffer that lasts less than the longest request is still served in the pass that completes it.
TEST_F(Latency, AHostMeasuresTheRoundTripThatItIsToldInEveryFamily) {
    const struct {
        sim::UsbId id;
        uint32_t margin;
        bool bulkOutput;
        double rate;
    } families[] = {
        {sim::kAnyBulkProduct, 51, true, 48000},     {sim::kAnyIsocProduct, 68, false, 48000},
        {sim::kClassDuplex, 136, false, 48000},      {sim::kClassDuplex, 136, false, 192000},
        {sim::kAnyDuplexProduct, 136, false, 48000},
    };
    for (const auto& family : families) {
        for (const uint32_t mode : {1U, 4U, 6U}) {
            SCOPED_TRACE(testing::Message()
                         << sim::toString(family.id) << " at " << family.rate << " in mode " << mode);
            mRig.storeParameter("PerformanceMode", mode);
            sim::AudioDevice& device = plug(family.id);
            {
                TestHost host;
                ASSERT_EQ(host->setSampleRate(family.rate), ASE_OK);
                const auto [echo, mostLeftOver] = startAndListen(host);
                ASSERT_TRUE(echo.isFlawless()) << echo;
                const auto [input, output] = host.latencies();
                const auto reported = static_cast<uint32_t>(input + output);
                EXPECT_LE(echo.delays[0], reported);
                EXPECT_GE(echo.delays[0] + family.margin, reported);

                // A switch that waited for a later pass would find that pass's input waiting beyond its own.
                const auto rate = static_cast<uint32_t>(family.rate);
                const uint32_t periodMs = static_cast<uint32_t>(host.bufferSize()) * kMsPerSecond / rate;
                const uint32_t requestMs = family.bulkOutput
                                               ? kRequestMsBesideBulkOutput
                                               : std::clamp(periodMs, kShortestRequestMs, kLongestRequestMs);
                EXPECT_LT(mostLeftOver, requestMs * (rate / kMsPerSecond + 1)) << "a period of " << host.bufferSize();
            }
            mRig.unplug(device);
        }
    }
}

// A period that is a whole number of input packets, and no longer than the longest request, is as long as each request,
// so it is complete in the pass that ends the request: the switch comes then, and nothing beyond its period waits. The
// echo comes back after the lead at which the host's output is written, which the driver works out from the latencies
// that it reports, and the millisecond that the device adds.
TEST_F(Latency, ASwitchComesInThePassThatCompletesItsPeriod) {
    constexpr uint32_t kClassInputOffset = 136;
    const struct {
        double rate;
        uint32_t mode;
    } cases[] = {{48000, 1}, {48000, 3}, {96000, 1}, {96000, 3}, {32000, 1}, {32000, 4}};
    for (const auto& [rate, mode] : cases) {
        SCOPED_TRACE(testing::Message() << rate << " Hz in mode " << mode);
        mRig.storeParameter("PerformanceMode", mode);
        sim::AudioDevice& device = plug(sim::kClassDuplex);
        {
            TestHost host;
            ASSERT_EQ(host->setSampleRate(rate), ASE_OK);
            const auto [echo, mostLeftOver] = startAndListen(host);
            ASSERT_TRUE(echo.isFlawless()) << echo;
            const auto [input, output] = host.latencies();
            const uint32_t latencySum = input + output - kClassInputOffset;
            EXPECT_EQ(mostLeftOver, 0U) << "a period of " << host.bufferSize();
            EXPECT_EQ(echo.delays[0], latencySum + static_cast<uint32_t>(rate) / kMsPerSecond);
        }
        mRig.unplug(device);
    }
}

}  // namespace
}  // namespace test
