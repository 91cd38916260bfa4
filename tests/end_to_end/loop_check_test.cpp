// How ./run judges what comes back: a stream is whole only if the echo of its first frame comes within the latency that
// the application was told, and if nothing after it is missing.
#include <gtest/gtest.h>

#include <vector>

#include "simulator/devices/pattern.h"
#include "simulator/host/loop_check.h"

namespace test {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kLatency = 100;

struct Echo {
    const char* what;
    sim::Wiring wiring;
    // The input is silent until this frame, and then brings back the programme from the frame `first` on.
    uint64_t silentFrames;
    uint64_t first;
    uint64_t lostFrames;
    uint64_t wrongFrames;
};

TEST(LoopCheck, CountsWhatNeverCameBackFromTheFirstFrameOn) {
    const sim::Wiring loop{kChannels, kChannels, 0, 24};
    const sim::Wiring ownPattern{kChannels, kChannels, 0, 32, false};
    const Echo cases[] = {
        {"whole, within the latency", loop, kLatency, 0, 0, 0},
        {"the first 30 frames lost", loop, kLatency + 30, 30, 30, 30},
        {"whole, but 50 frames later than told", loop, kLatency + 50, 0, 0, 50},
        {"the device's own pattern at 32 bits", ownPattern, 7, 1234, 0, 0},
    };
    for (const Echo& echo : cases) {
        SCOPED_TRACE(echo.what);
        const sim::Programme programme(kRate, 1.0, std::nullopt);
        sim::LoopCheck check(programme, echo.wiring, kLatency);
        std::vector<int32_t> input;
        for (uint64_t frame = 0; frame < kRate; ++frame) {
            for (uint32_t channel = 0; channel < kChannels; ++channel) {
                const uint64_t played = frame - echo.silentFrames + echo.first;
                const int32_t sample = echo.wiring.isLoop ? programme.sample(played, channel)
                                                          : sim::patternSample(played, channel, echo.wiring.bits);
                input.push_back(frame < echo.silentFrames ? 0 : sample);
            }
        }
        check.take(input);
        ASSERT_TRUE(check.isComplete());
        EXPECT_EQ(check.lostFrames(), echo.lostFrames);
        EXPECT_EQ(check.wrongSamples(), echo.wrongFrames * kChannels);
        EXPECT_EQ(check.checkedSamples(), (kRate - echo.silentFrames + echo.wrongFrames) * kChannels);
    }
}

}  // namespace
}  // namespace test
