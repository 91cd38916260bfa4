/*
 * Checks the arithmetic that decides how many frames go into each isochronous packet. After init
 * the sizes follow a fixed pattern for the rate, until the lengths of received packets or the
 * device's feedback values replace them. The pattern keeps its position and its error history
 * between calls, so each call of the helpers goes on where the last one stopped, and another init
 * starts afresh.
 */
#include "usbdriver/engine/frame_pattern.h"

#include <gmock/gmock.h>

#include <numeric>
#include <vector>

#include "simulator/kernel/machine.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;

// Two channels of two bytes, matching the arguments that init passes on.
constexpr uint32_t kFrameBytes = 4;

class FramePatternTest : public ::testing::Test {
protected:
    void init(uint32_t rate, bool highSpeed, DeviceId device = {}) {
        mPattern.InitFramePattern(rate, 2, 2, 2, 2, highSpeed, device);
    }

    std::vector<uint32_t> nextSizes(size_t packets) {
        std::vector<uint32_t> sizes(packets);
        std::ranges::generate(sizes, [&] { return mPattern.nextOutputPacket().samples; });
        return sizes;
    }

    uint32_t nextFrames(size_t packets) {
        const std::vector<uint32_t> sizes = nextSizes(packets);
        return std::accumulate(sizes.begin(), sizes.end(), 0U);
    }

    // Feeds in equal packets and returns the new error count. The caller passes the old count in,
    // as the pattern does not keep it.
    uint32_t receive(size_t packets, uint32_t frames, uint32_t errors) {
        std::vector<IsocInputPacket> batch(packets, {.length = frames * kFrameBytes});
        return mPattern.checkInput(batch, errors);
    }

    // For the debug output.
    sim::Machine mMachine;
    // Declared after the machine, so it is built once the machine exists and destroyed before it.
    FramePattern mPattern;
};

TEST_F(FramePatternTest, ASecondOfPacketsCarriesTheRateAndNeverStraysAFrameFromIt) {
    for (const uint32_t rate : {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000}) {
        for (const bool highSpeed : {false, true}) {
            SCOPED_TRACE(std::to_string(rate) + (highSpeed ? " high" : " full"));
            const uint32_t packetsPerSecond = highSpeed ? 8000 : 1000;
            init(rate, highSpeed);
            // Over three seconds a rounding error that repeats each second would add up and spoil
            // the exact sum.
            const std::vector<uint32_t> sizes = nextSizes(3 * packetsPerSecond);
            EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0U), 3 * rate);
            EXPECT_LE(std::ranges::max(sizes) - std::ranges::min(sizes), rate == 22050 && highSpeed ? 2U : 1U);
        }
    }
}

TEST_F(FramePatternTest, TheLongerPacketsComeWhereDevicesExpectThem) {
    init(44100, false);
    // At 44.1 frames a packet, ten packets carry 441: one of 45 and nine of 44, the longer one
    // first.
    EXPECT_THAT(nextSizes(11), ElementsAre(45, 44, 44, 44, 44, 44, 44, 44, 44, 44, 45));
    init(44100, true);
    EXPECT_THAT(nextSizes(6), ElementsAre(6, 6, 5, 6, 5, 6));
    init(176400, false);
    EXPECT_THAT(nextSizes(6), ElementsAre(177, 176, 177, 176, 176, 177));
}

TEST_F(FramePatternTest, AnInputPacketIsCutToWholeFramesOrGivenItsNominalSize) {
    init(48000, false);
    // The nominal packet is 48 frames or 192 bytes. 202 bytes are cut to 50 whole frames and 46
    // frames pass as they are; 12 frames are kept with 36 noted as missing, none at all leaves 48
    // missing, and 51 are cut to 48. The last three count as errors, taking 7 to 10.
    std::vector<IsocInputPacket> batch = {{.length = 202}, {.length = 184}, {.length = 50}, {}, {.length = 204}};
    EXPECT_EQ(mPattern.checkInput(batch, 7), 10U);

    std::vector<std::pair<uint32_t, uint32_t>> lengthAndMissing;
    for (const IsocInputPacket& packet : batch) {
        lengthAndMissing.emplace_back(packet.length, packet.missingFrames);
    }
    using P = std::pair<uint32_t, uint32_t>;
    EXPECT_THAT(lengthAndMissing, ElementsAre(P{200, 0}, P{184, 0}, P{48, 36}, P{0, 48}, P{192, 0}));
    // The output copies the good input sizes and uses the nominal 48 for the bad ones.
    EXPECT_THAT(nextSizes(5), ElementsAre(50, 46, 48, 48, 48));
}

TEST_F(FramePatternTest, OnlyAWholeCycleOfGoodPacketsClearsTheErrors) {
    for (const auto& [device, cycle] : {std::pair{DeviceId{}, 120}, {{0x0A4A, 0x0012}, 40}}) {
        init(48000, false, device);
        receive(5, 48, 0);
        EXPECT_EQ(receive(1, 0, 0), 1U);
        // The cycle includes the bad packet itself: 1 + 118 good ones are still one short of 120,
        // and the next clears the count.
        EXPECT_EQ(receive(cycle - 2, 48, 1), 1U);
        EXPECT_EQ(receive(1, 48, 1), 0U);
    }
    init(48000, false, {0x133E, 0x6000});
    EXPECT_EQ(receive(1, 49, 0), 1U) << "This product's packets never vary.";
}

TEST_F(FramePatternTest, FullSpeedFeedbackSetsEachPacketAndLocksOnce) {
    init(48000, false);
    // Only the low byte counts, so 0xAB0031 means 49. 0xD0 and 51 are too far from 48 and are
    // replaced by it.
    EXPECT_FALSE(mPattern.applyFullSpeedFeedback(std::vector<uint32_t>{0xAB0031, 0xD0, 51}));
    EXPECT_THAT(nextSizes(3), ElementsAre(49, 48, 48));
    EXPECT_FALSE(mPattern.applyFullSpeedFeedback(std::vector<uint32_t>(118, 47)));
    EXPECT_TRUE(mPattern.applyFullSpeedFeedback(std::vector<uint32_t>(2, 47)));
    // Another full cycle of good values does not report the lock a second time.
    EXPECT_FALSE(mPattern.applyFullSpeedFeedback(std::vector<uint32_t>(120, 47)));
    EXPECT_THAT(nextSizes(120), Each(47));
}

TEST_F(FramePatternTest, HighSpeedFeedbackMakesABadMillisecondGoodFromTheNextValue) {
    const auto value = [](uint32_t now, uint32_t before) { return now | before << 8; };
    init(44100, true);
    // The second value is bad and gets 43 from the third's upper byte. The fourth, 47, is too
    // high, and the 99 offered for it is no better, so it falls back to 44. The 42 offered for the
    // fifth is ignored, because its own 45 was good.
    EXPECT_FALSE(mPattern.applyHighSpeedFeedback(
        std::vector{value(42, 0), value(0, 0), value(46, 43), value(47, 0), value(45, 99), value(44, 42)}));
    for (const uint32_t frames : {42, 43, 46, 44, 45, 44}) {
        // Eight high-speed packets make up the millisecond that one feedback value describes.
        EXPECT_EQ(nextFrames(8), frames);
    }

    // The last bad value was the fourth, and a cycle has forty.
    EXPECT_FALSE(mPattern.applyHighSpeedFeedback(std::vector<uint32_t>(36, 44)));
    EXPECT_TRUE(mPattern.applyHighSpeedFeedback(std::vector<uint32_t>{44}));
}

}  // namespace
