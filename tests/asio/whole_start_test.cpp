// A host judges a stream from the first frame that it plays: it places what it records against what it played by the
// latency that it is told. Each device's outputs are wired to its inputs.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/asio/support/asio_fixture.h"

namespace test {
namespace {

// Each family, with the products whose starts have gone wrong in their own ways.
constexpr sim::UsbId kProducts[] = {
    sim::kClassDuplex, {0x0926, 0x0202},     {0x0644, 0x800E}, {0x0644, 0x8017},
    {0x0562, 0x03EB},  sim::kAnyBulkProduct, {0x0A4A, 0xD064},
};

class WholeStart : public AsioTest {
protected:
    // Starts the host and listens from its first frame on: the input is silent until the echo of that frame, which
    // comes no later than the latency that the host was told, and everything after it comes back.
    testing::AssertionResult startsWhole(TestHost& host, sim::AudioDevice& device) {
        host.forgetInput();
        if (const ASIOError result = host->start(); result != ASE_OK) {
            return testing::AssertionFailure() << "start answered " << result;
        }
        host.serving = TestHost::Serving::Pattern;
        const auto [input, output] = host.latencies();
        const auto told = static_cast<uint32_t>(input + output);
        pump(std::chrono::milliseconds(static_cast<int64_t>(told * 1000 / host.rate())) + 150ms);
        const sim::StreamShape shape = shapeOf(device);
        const Echo echo = host.echo(0, std::min({shape.in.bits, shape.out.bits, 24U}));
        const bool whole = echo.delays.size() == 1 && echo.wrongFrames == 0 && echo.silentFrames == echo.delays[0];
        if (!whole || echo.delays[0] > told) {
            return testing::AssertionFailure() << echo << ", with " << told << " frames told";
        }
        return testing::AssertionSuccess();
    }
};

TEST_F(WholeStart, EachFamilyInTheFastestTheUsualAndTheSlowestModeAtEveryCommonRate) {
    for (const sim::UsbId id : kProducts) {
        const sim::Product& product = *sim::findProduct(id);
        const sim::Formats formats = product.formatsAt(product.bestSpeed());
        const std::vector<uint32_t>& offered = formats.capture.back().rates;
        std::vector<uint32_t> rates = {44100, 48000, 96000, offered.back()};
        std::erase_if(rates, [&](uint32_t rate) { return std::ranges::find(offered, rate) == offered.end(); });
        for (const uint32_t mode : {1U, 4U, 6U}) {
            mRig.storeParameter("PerformanceMode", mode);
            sim::AudioDevice& device = plug(id);
            for (const uint32_t rate : rates) {
                TestHost host;
                ASSERT_EQ(host->setSampleRate(rate), ASE_OK) << sim::toString(id) << " at " << rate;
                ASSERT_EQ(host.createBuffers(), ASE_OK);
                EXPECT_TRUE(startsWhole(host, device))
                    << sim::toString(id) << ", mode " << mode << ", " << rate << " Hz";
                host->stop();
                host->disposeBuffers();
            }
            mRig.unplug(device);
        }
    }
}

// The stream goes on between the host's stop and its start, as it would for any other client of the device.
TEST_F(WholeStart, StopAndStartTwentyTimes) {
    for (const sim::UsbId id : {sim::kClassDuplex, sim::UsbId{0x0644, 0x800E}, sim::UsbId{0x0562, 0x03EB}}) {
        mRig.storeParameter("PerformanceMode", 4);
        sim::AudioDevice& device = plug(id);
        {
            TestHost host;
            ASSERT_EQ(host->setSampleRate(48000), ASE_OK);
            ASSERT_EQ(host.createBuffers(), ASE_OK);
            for (int start = 0; start < 20; ++start) {
                ASSERT_TRUE(startsWhole(host, device)) << sim::toString(id) << ", start " << start;
                host->stop();
                pump(start % 2 == 0 ? 100ms : 500ms);
            }
            host->disposeBuffers();
        }
        mRig.unplug(device);
    }
}

// As many hosts stop and start: once the user has asked, the callback writes two more periods of silence; then the host
// stops and at once starts again. It declares its output ready in each callback, but leaves the switches that come
// before its start returns untouched, and in the fastest mode one may come while its thread still returns from the
// driver.
TEST_F(WholeStart, RestartsInTheFastestModeWhateverThePauseBetweenStopAndStart) {
    for (const sim::UsbId id : kProducts) {
        mRig.storeParameter("PerformanceMode", 1);
        sim::AudioDevice& device = plug(id);
        {
            TestHost host;
            host.declaresOutputReady = true;
            ASSERT_EQ(host->setSampleRate(48000), ASE_OK);
            ASSERT_EQ(host.createBuffers(), ASE_OK);
            for (int start = 0; start < 50; ++start) {
                bool starting = true;
                const ImportPatch<decltype(ReleaseMutex)> slowReturn(driverModule(), "ReleaseMutex",
                                                                     [&](auto original, HANDLE mutex) {
                                                                         const BOOL released = original(mutex);
                                                                         if (starting) {
                                                                             mRig.sleep(3ms);
                                                                         }
                                                                         return released;
                                                                     });
                host.serving = TestHost::Serving::Nothing;
                ASSERT_TRUE(startsWhole(host, device)) << sim::toString(id) << ", start " << start;
                starting = false;
                host.serving = TestHost::Serving::Silence;
                const size_t switches = host.switchCount();
                ASSERT_TRUE(pumpUntil([&] { return host.switchCount() >= switches + 2; }));
                host->stop();
                pump(std::chrono::milliseconds(start * 2));
            }
            host->disposeBuffers();
        }
        mRig.unplug(device);
    }
}

}  // namespace
}  // namespace test
