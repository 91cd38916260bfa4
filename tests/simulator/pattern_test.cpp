// Every streaming test rests on the pattern's checker, so it must miss nothing.
#include "simulator/devices/pattern.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace {

using Frames = std::vector<std::array<int32_t, 2>>;

// The frames cross the end of the pattern's period.
sim::PatternTally tallyAfter(uint32_t bits, const std::function<void(Frames&)>& spoil) {
    Frames frames;
    // Starts 50 frames before the period ends while the counter runs on past it, so the seam lies
    // between frames 49 and 50 of the 100.
    for (uint64_t frame = sim::kPatternPeriod - 50; frames.size() < 100; ++frame) {
        frames.push_back({sim::patternSample(frame, 0, bits), sim::patternSample(frame, 1, bits)});
    }
    spoil(frames);
    sim::PatternChecker checker;
    for (const auto& frame : frames) {
        checker.check(frame, bits);
    }
    return checker.tally();
}

TEST(PatternChecker, NoticesEveryKindOfDamage) {
    for (const uint32_t bits : {16U, 20U, 24U, 32U}) {
        SCOPED_TRACE(bits);
        EXPECT_TRUE(tallyAfter(bits, [](Frames&) {}).flawless());
        // The damage is at frame 7, far from the seam. A lost frame breaks the sequence once; a
        // repeated one breaks it twice, at the repeat and at the step from 6 to 8.
        EXPECT_EQ(tallyAfter(bits, [](Frames& frames) { frames.erase(frames.begin() + 7); }).jumps, 1U);
        EXPECT_EQ(tallyAfter(bits, [](Frames& frames) { frames[7] = frames[6]; }).jumps, 2U);
        EXPECT_EQ(tallyAfter(bits, [](Frames& frames) { frames[7] = {}; }).silentFrames, 1U);
        EXPECT_EQ(tallyAfter(bits, [](Frames& frames) { std::swap(frames[7][0], frames[7][1]); }).wrongFrames, 1U);
        // Samples sit at the top of their 32 bits, so this flips the lowest valid one: 0x100 for
        // 24 bits.
        EXPECT_EQ(tallyAfter(bits, [bits](Frames& frames) { frames[7][1] ^= 1 << (32 - bits); }).wrongFrames, 1U);
    }
}

}  // namespace
