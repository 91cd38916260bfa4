// How many samples the packets of an asynchronous USB Audio class output carry, as the device's explicit feedback says.
//
// A value is the rate of the device's clock in samples per packet: 10.14 a frame at full speed, 16.16 a microframe at
// high speed. Many devices count whole ticks of their clock over each refresh period, and so send values that step
// between neighbours (44 and 45 samples a millisecond at 44.1 kHz, refreshed every frame): each is wrong, and only
// their sum over time is right. So the output follows that sum, each value standing for the frames until the next, and
// goes beyond the last value at the mean rate of the values before it. Where that guess and the sum part, the next
// packets make up the difference. A value stands for frames, not for requests, so the length of the feedback requests
// and of the output requests cannot alias with the device's steps.
//
// Values can also be wrong for a while and yet plausible. The device's buffer holds a few milliseconds, and whatever
// the output sent beyond that, or failed to send, the device has dropped or gone without already. So the output makes
// up for no more than that, and a device that also captures, on the same clock, keeps the sum within as much of its
// input's count: once the values are true again, the output is where the device is.
//
// ZkDevice owns it, and starts it again while no stream runs. While one does, feedback completions note values on any
// processor at up to DISPATCH_LEVEL, each into a slot of its own, and the output's one context at a time reads them and
// keeps all the rest. That context is also the input's, where there is one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

class ClassFeedback {
public:
    void start(uint32_t rate, bool highSpeed);

    // The values of the polls in one bus frame, as the device sent them, 0 for a poll left unanswered. At high speed
    // the frame's values count as their mean, which is exact for a device that counts each microframe's ticks. A
    // value far from the stream's rate is a fault, or belongs to another rate, and does not count. Answers whether
    // any counted.
    bool noteFrame(uint32_t busFrame, std::span<const uint32_t> values);

    // The samples of the output packet that travels in this bus frame and, at high speed, this microframe of it. The
    // packets are asked for in the order of the bus. The device can take no more than `most`: what that leaves out
    // goes with the next packets, as far as the device's buffer reaches.
    uint32_t samplesInPacket(uint32_t busFrame, uint32_t microframe, uint32_t most);

    // The samples that the device's input brought in the bus frames from `firstFrame` up to `endFrame`. The input
    // counts the same clock, and keeps the output's count from parting from it. Called by the output's context.
    void noteInput(uint32_t firstFrame, uint32_t endFrame, uint32_t samples);

private:
    // Older values than this many frames are not looked for.
    static constexpr uint32_t kSlots = 128;
    // Beyond the last value, the output goes at the mean rate of the values over at least this many frames before it,
    // as far as this many values reach.
    static constexpr uint32_t kMeanFrames = 32;
    // The longest that one value stands for, which is the longest refresh that the output polls for.
    static constexpr uint32_t kLongestRefreshFrames = 32;
    static constexpr uint32_t kWindow = 32;
    // A device that has sent nothing for so long is taken to go on at the mean rate, so that no sum grows without end.
    static constexpr int32_t kLongestSilenceFrames = 1 << 16;
    // What the device's buffer holds, and so the most that the output makes up for later, or holds back, after a
    // stretch of wrong values or of packets too small for what the device asked.
    static constexpr uint32_t kMostCarriedMs = 2;

    // Samples, in 16.16, that the device has counted by the start of a frame.
    struct Milestone {
        uint32_t busFrame = 0;
        int64_t samples = 0;
    };

    uint64_t samplesPerFrame(uint32_t value) const;
    bool isPlausible(uint64_t samplesPerFrame) const;

    void followNewValues(uint32_t busFrame);
    void follow(uint32_t busFrame, uint32_t samplesPerFrame);
    int64_t expectedAt(uint32_t busFrame, uint32_t microframe) const;
    int64_t inputAt(uint32_t busFrame) const;

    // Set by start() only. Rates are in 16.16 samples a frame.
    uint32_t mNominalRate = 0;
    bool mHighSpeed = false;
    int64_t mMostCarried = 0;  // In 16.16 samples.

    // The feedback's side: a bus frame in the upper half and its rate in the lower.
    std::array<std::atomic<uint64_t>, kSlots> mSlots{};

    // The output's side.
    bool mHasBegun = false;
    Milestone mLast;
    uint32_t mLastRate = 0;
    uint32_t mMeanRate = 0;
    std::array<Milestone, kWindow> mWindow{};
    uint32_t mWindowNext = 0;
    uint32_t mWindowFill = 0;
    uint32_t mScannedFrame = 0;
    int64_t mSamplesSent = 0;
    uint32_t mNextFrame = 0;
    uint32_t mNextMicroframe = 0;

    // The input's count, in 16.16 samples, by the start of a bus frame, and how far the output's count runs ahead of
    // it.
    bool mHasInput = false;
    bool mKnowsInputOffset = false;
    uint32_t mInputEnd = 0;
    int64_t mInputSamples = 0;
    int64_t mInputOffset = 0;
};
