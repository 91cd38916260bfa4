// An asynchronous class output sends what the device takes, whatever the grain of its feedback values and however the
// requests that carry them and the packets fall.
#include "usbdriver/engine/class_feedback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kMicroframes = 8;

// A device whose output clock runs `drift` parts per million fast, and which counts the clock's whole ticks over each
// refresh period of 2^refresh frames, as many do. Its periods begin one frame after the host's polls.
class CountingDevice {
public:
    CountingDevice(uint32_t rate, int32_t drift, uint32_t refresh, bool highSpeed)
        : mRate(rate), mDrift(drift), mPeriod(1U << refresh), mRefresh(refresh), mHighSpeed(highSpeed) {}

    // The samples that it has played by the end of the frame.
    int64_t playedBy(int64_t frame) const {
        return frame < 0 ? 0 : (frame + 1) * mRate * (1'000'000 + mDrift) / 1'000'000'000;
    }

    // What a poll in this frame reads: the ticks of the last whole period, or the nominal rate before there was one.
    uint32_t valueAt(int64_t frame) const {
        const uint32_t shift = mHighSpeed ? 13 : 14;
        const int64_t periodEnd = (frame - 1) / mPeriod * mPeriod;
        const int64_t ticks =
            periodEnd < mPeriod ? int64_t{mRate} * mPeriod / 1000 : playedBy(periodEnd) - playedBy(periodEnd - mPeriod);
        return static_cast<uint32_t>((ticks << shift) >> mRefresh);
    }

private:
    int64_t mRate;
    int64_t mDrift;
    uint32_t mPeriod;
    uint32_t mRefresh;
    bool mHighSpeed;
};

struct Stream {
    const char* name;
    uint32_t rate;
    bool highSpeed;
    uint32_t refresh;
    int32_t drift;
    // Polled every frame, this many polls come back together; polled less often, each comes back at once.
    uint32_t feedbackFrames;
    // Output is laid out in requests of this many frames, each before the bus reaches the one before it.
    uint32_t outputFrames;
};

// The device's buffer holds what the host has sent less what it has played. It may start anywhere, but must then stay
// where it is: a step of the device's count, and one of the host's guess, either way.
TEST(ClassFeedback, TheDevicesBufferNeitherFillsNorDrains) {
    const Stream streams[] = {
        {"44.1 kHz counted every frame, read ten at a time", 44100, false, 0, 300, 10, 10},
        {"44.1 kHz counted every frame, read four at a time, played ten at a time", 44100, false, 0, 0, 4, 10},
        {"48 kHz counted every frame, read and played a frame at a time", 48000, false, 0, -300, 1, 1},
        {"48 kHz counted every four frames", 48000, false, 2, 300, 1, 10},
        {"44.1 kHz counted every four frames, read and played three at a time", 44100, false, 2, -300, 3, 3},
        {"44.1 kHz counted every 32 frames", 44100, false, 5, 300, 1, 10},
        {"48 kHz counted every 32 frames, played five at a time", 48000, false, 5, 0, 1, 5},
        {"44.1 kHz at high speed, counted every frame", 44100, true, 0, -300, 5, 10},
        {"48 kHz at high speed, counted every four frames", 48000, true, 2, 300, 1, 2},
        {"44.1 kHz at high speed, counted every 32 frames", 44100, true, 5, 0, 1, 10},
    };
    constexpr int64_t kFrames = 60'000;
    for (const Stream& stream : streams) {
        SCOPED_TRACE(stream.name);
        const CountingDevice device(stream.rate, stream.drift, stream.refresh, stream.highSpeed);
        const uint32_t period = 1U << stream.refresh;
        const uint32_t packets = stream.highSpeed ? kMicroframes : 1;
        ClassFeedback feedback;
        feedback.start(stream.rate, stream.highSpeed);

        // A poll every frame comes back with the request's last; a poll of its own comes back at once.
        const auto comesBackIn = [&](int64_t poll) {
            return period == 1 ? poll / stream.feedbackFrames * stream.feedbackFrames + stream.feedbackFrames - 1
                               : poll;
        };
        std::vector<int64_t> sent(kFrames + 4 * stream.outputFrames);
        const uint32_t lead = 2 * stream.outputFrames + 2;
        for (int64_t frame = 0; frame < kFrames; ++frame) {
            for (int64_t poll = std::max<int64_t>(frame - stream.feedbackFrames + 1, 0); poll <= frame; ++poll) {
                if (poll % period == 0 && comesBackIn(poll) == frame) {
                    feedback.noteFrame(static_cast<uint32_t>(poll), std::array{device.valueAt(poll)});
                }
            }
            if (frame % stream.outputFrames == 0) {
                for (int64_t at = frame + lead; at < frame + lead + stream.outputFrames; ++at) {
                    for (uint32_t microframe = 0; microframe < packets; ++microframe) {
                        sent[at] += feedback.samplesInPacket(static_cast<uint32_t>(at), microframe, 1000);
                    }
                }
            }
        }

        int64_t held = 0;
        int64_t least = INT64_MAX;
        int64_t most = INT64_MIN;
        for (int64_t frame = 0; frame < kFrames; ++frame) {
            held += sent[frame];
            const int64_t level = held - device.playedBy(frame);
            if (frame >= 1000) {
                least = std::min(least, level);
                most = std::max(most, level);
            }
        }
        EXPECT_LE(most - least, 4) << "from " << least << " to " << most;
    }
}

// A 10.14 value at full speed counts samples per frame, a 16.16 value at high speed samples per microframe.
TEST(ClassFeedback, AValueIsReadInTheClasssFormatAndOneFarFromTheRateIsNotFollowed) {
    constexpr uint32_t kHalf = 1U << 15;
    const struct {
        const char* name;
        uint32_t rate;
        bool highSpeed;
        std::vector<uint32_t> frame;  // The values of one frame's polls.
        bool followed;
        double samplesPerFrame;
    } cases[] = {
        {"44.25 a frame", 44100, false, {44 * 16384 + 4096}, true, 44.25},
        {"47.5 a frame, in a word whose top byte is not the value's",
         48000,
         false,
         {0xAB000000 | (47 * 16384 + 8192)},
         true,
         47.5},
        {"5.5 a microframe", 44100, true, {5 * 65536 + kHalf}, true, 44},
        {"5 and 6 in turn in each microframe",
         44100,
         true,
         {5 << 16, 6 << 16, 5 << 16, 6 << 16, 5 << 16, 6 << 16, 5 << 16, 6 << 16},
         true,
         44},
        {"5.5 in the polls that were answered", 44100, true, {0, 5 * 65536 + kHalf, 0, 5 * 65536 + kHalf}, true, 44},
        {"32 a frame at 48 kHz", 48000, false, {32 * 16384}, false, 48},
        {"a full-speed value at high speed", 48000, true, {48 * 16384}, false, 48},
        {"no answer", 48000, false, {0}, false, 48},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ClassFeedback feedback;
        feedback.start(row.rate, row.highSpeed);
        const uint32_t packets = row.highSpeed ? kMicroframes : 1;
        uint32_t samples = 0;
        for (uint32_t frame = 0; frame < 400; ++frame) {
            EXPECT_EQ(feedback.noteFrame(frame, row.frame), row.followed);
            for (uint32_t microframe = 0; microframe < packets; ++microframe) {
                const uint32_t packet = feedback.samplesInPacket(frame + 20, microframe, 1000);
                samples += frame >= 200 ? packet : 0;
            }
        }
        EXPECT_NEAR(samples / 200.0, row.samplesPerFrame, 0.01);
    }
}

TEST(ClassFeedback, OutputThatGoesOnLaterOnTheBusGoesOnAtTheDevicesCount) {
    ClassFeedback feedback;
    feedback.start(48000, false);
    for (uint32_t frame = 0; frame < 100; ++frame) {
        feedback.samplesInPacket(frame, 0, 1000);
    }
    EXPECT_EQ(feedback.samplesInPacket(200, 0, 1000), 48U);
    // What the device cannot take in one packet goes with the next.
    EXPECT_EQ(feedback.samplesInPacket(201, 0, 40), 40U);
    EXPECT_EQ(feedback.samplesInPacket(202, 0, 1000), 56U);
}

// A device that counts whole ticks, and then for a while answers no poll: each of its values before the silence was
// wrong, and only their sum was right, so the frames of the silence are taken at the mean rate. The second after it
// carries no more than the device's buffer beyond the rate, however the last value before the silence stood.
TEST(ClassFeedback, ValuesThatComeAgainAfterASilenceMoveTheOutputNoFurtherThanTheDevicesBuffer) {
    for (const uint32_t silenceStart : {990U, 991U, 999U}) {
        SCOPED_TRACE(silenceStart);
        constexpr uint32_t kSilenceEnd = 14'000;
        const CountingDevice device(44100, 0, 0, false);
        ClassFeedback feedback;
        feedback.start(44100, false);
        uint32_t samples = 0;
        for (uint32_t frame = 0; frame < kSilenceEnd + 1000; ++frame) {
            const bool answers = frame < silenceStart || frame >= kSilenceEnd;
            feedback.noteFrame(frame, std::array{answers ? device.valueAt(frame) : 0});
            const uint32_t packet = feedback.samplesInPacket(frame + 2, 0, 1000);
            samples += frame >= kSilenceEnd ? packet : 0;
        }
        EXPECT_NEAR(samples, 44100, 2 * 44.1 + 1);
    }
}

}  // namespace
