/*
 * Exercises a ring of audio frames and the two callbacks that mix and clip samples. Each ring test
 * gets a fresh machine and ring, and calls initAudioSM before it writes or reads. Positions are
 * running 32-bit frame counts that the ring maps to slots, so the tests probe the places where
 * either one wraps. The callbacks need no ring and work on plain vectors.
 */
#include "shared/audio_sm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "simulator/kernel/machine.h"

namespace {

using testing::ElementsAre;

class AudioRing : public testing::Test {
protected:
    // The time starts at -1, so the 0 shows that readFrames set it. This fits only tests that
    // leave the anchors as initAudioSM made them.
    std::vector<int32_t> read(uint32_t position, uint32_t frames) const {
        std::vector<int32_t> samples(frames * ring->mChannelsPerFrame);
        int64_t time = -1;
        const uint32_t end = position + frames;
        ring->readFrames(position, samples.data(), frames, time, copySamples);
        EXPECT_EQ(position, end);
        EXPECT_EQ(time, 0);
        return samples;
    }

    sim::Machine machine;
    std::unique_ptr<AudioSM> ring = std::make_unique<AudioSM>();
};

TEST_F(AudioRing, HoldsAsManyWholeFramesAsFit) {
    const struct {
        uint32_t asked, channels, frames;
        const char* complaint;
    } cases[] = {
        {1, 1, 131072, nullptr},
        {32, 32, 4096, nullptr},
        {6, 6, 21845, "nUsedSamples != nMaxSamples 131070 - 131072"},
        {0, 2, 65536, "nChannels is 0"},
        {33, 4, 32768, "nChannels is 33"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        machine.debugLog().clear();
        // Leaves counts behind, so that the 0 available frames below show that initAudioSM clears
        // them.
        ring->writeFrames(nullptr, 100, 7);
        ring->initAudioSM(c.asked, 48000);

        EXPECT_EQ(ring->mChannelsPerFrame, c.channels);
        EXPECT_EQ(ring->mMaxFrames, c.frames);
        EXPECT_EQ(ring->nFrequency, 48000U);
        EXPECT_EQ(ring->availableFrames(0), 0);
        EXPECT_EQ(machine.debugLog().lines().size(), c.complaint != nullptr ? 2U : 1U);
        EXPECT_TRUE(c.complaint == nullptr || machine.debugLog().contains(c.complaint));
    }
}

TEST_F(AudioRing, WrapsAfterItsLastWholeFrame) {
    ring->initAudioSM(6, 48000);
    std::vector<int32_t> frames(3 * 6);
    std::iota(frames.begin(), frames.end(), 1);

    // Without a buffer this only advances the count. The offset of 43 then puts the three frames
    // at 21843, 21844 and slot 0, where the third begins with 2 * 6 + 1 = 13.
    ring->writeFrames(nullptr, 21800, 0);
    ring->writeFrames(frames.data(), 3, 43);

    EXPECT_EQ(ring->mSamples[21843 * 6], 1);
    EXPECT_EQ(ring->mSamples[21845 * 6], 0) << "the two samples behind the last frame stay unused";
    EXPECT_EQ(ring->mSamples[0], 13);
    EXPECT_EQ(read(21843, 3), frames);
    EXPECT_EQ(ring->mFramesWritten, 21803U);
    // The offset counts here, though mFramesWritten leaves it out: 21803 + 43 - 21843 = 3. A
    // position ahead of the data gives a negative number.
    EXPECT_EQ(ring->availableFrames(21843), 3);
    EXPECT_EQ(ring->availableFrames(21850), -4);
}

TEST_F(AudioRing, CountsOnThroughTheEndOfThirtyTwoBits) {
    ring->initAudioSM(1, 48000);
    // The count wraps to 2, and 2 - 0xFFFFFFFE is 4 in 32 bits. The slots run on too, from 131070
    // to 1, because 131072 divides 2^32.
    ring->mFramesWritten = 0xFFFFFFFE;
    const std::vector<int32_t> frames = {1, 2, 3, 4};
    ring->writeFrames(frames.data(), 4, 0);

    EXPECT_EQ(ring->availableFrames(0xFFFFFFFE), 4);
    EXPECT_EQ(read(0xFFFFFFFE, 4), frames);
}

TEST_F(AudioRing, OnlyMovesItsCountsWithoutABuffer) {
    ring->initAudioSM(1, 48000);
    ring->mSamples[0] = 5;
    ring->writeFrames(nullptr, 2, 0);

    uint32_t position = 0;
    int64_t time = 0;
    ring->readFrames(position, nullptr, 2, time, copySamples);
    EXPECT_EQ(position, 2U);
    EXPECT_THAT(read(0, 2), ElementsAre(5, 0));
}

TEST_F(AudioRing, TellsTheTimeOfAPositionFromTheSelectedAnchor) {
    ring->initAudioSM(2, 48000);
    ring->mAnchors[0] = {.position = 1000, .time = 5000, .timeSpan = 10000, .frameSpan = 48};
    ring->mAnchors[1] = {.position = 1, .timeSpan = std::numeric_limits<int64_t>::min(), .frameSpan = -1};
    const auto timeAt = [&](uint32_t position) {
        int64_t time = 0;
        ring->readFrames(position, nullptr, 0, time, nullptr);
        return time;
    };

    // 96 frames after the anchor are 96 * 10000 / 48 = 20000 past its 5000.
    EXPECT_EQ(timeAt(1096), 25000);
    EXPECT_EQ(timeAt(952), -5000);
    // With the selector at 0 the ring reads mAnchors[1], where one frame times the lowest value
    // over -1 does not fit in 64 bits.
    ring->mAnchorSelect = 0;
    EXPECT_EQ(timeAt(2), std::numeric_limits<int64_t>::min()) << "a client can ask for this overflow";
}

TEST(SampleCallbacks, MixAndClipAtFullScale) {
    constexpr int32_t kLowest = std::numeric_limits<int32_t>::min();
    constexpr int32_t kHighest = std::numeric_limits<int32_t>::max();
    std::vector<int32_t> mix = {1, 0x7FFFFE, 0x7FFFFF, -0x7FFFFF, -0x800000, 5, kHighest};
    const std::vector<int32_t> other = {2, 1, 1, -1, -1, -6, 1};

    // The sum wraps, so kHighest + 1 becomes the lowest value. The second step clips to 24 bits
    // and shifts up by 8: 1 + 2 = 3 becomes 0x300.
    addSamples(mix.data(), other.data(), mix.size());
    saturateAndLeftJustify(mix.data(), mix.size());

    EXPECT_THAT(mix, ElementsAre(0x300, 0x7FFFFF00, 0x7FFFFF00, kLowest, kLowest, -0x100, kLowest));

    // One step too far is clipped also when no other sample is.
    for (auto [sample, clipped] : {std::pair{0x800000, 0x7FFFFF00}, {-0x800001, kLowest}}) {
        saturateAndLeftJustify(&sample, 1);
        EXPECT_EQ(sample, clipped);
    }
}

}  // namespace
