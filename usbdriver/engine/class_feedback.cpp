#include "usbdriver/engine/class_feedback.h"

#include <algorithm>

#include "usbdriver/engine/isoc_timing.h"

namespace {

constexpr uint32_t kFractionBits = 16;
constexpr uint32_t kFullSpeedFractionBits = 14;
constexpr uint32_t kFullSpeedValueMask = 0xFFFFFF;
constexpr uint32_t kSlotFrameShift = 32;

// A value further from the nominal rate than an eighth of it is a fault, or one that belongs to another rate.
constexpr uint32_t kToleranceShift = 3;

}  // namespace

void ClassFeedback::start(uint32_t rate, bool highSpeed) {
    mHighSpeed = highSpeed;
    mNominalRate = static_cast<uint32_t>((uint64_t{rate} << kFractionBits) / kBusFramesPerSecond);
    for (std::atomic<uint64_t>& slot : mSlots) {
        slot.store(0, std::memory_order_relaxed);
    }
    mMostCarried = int64_t{rate} * kMostCarriedMs / kBusFramesPerSecond << kFractionBits;
    mHasBegun = false;
    mHasInput = false;
    mKnowsInputOffset = false;
    mInputSamples = 0;
}

// 10.14 samples a frame at full speed, 16.16 samples a microframe at high speed.
uint64_t ClassFeedback::samplesPerFrame(uint32_t value) const {
    return mHighSpeed ? uint64_t{value} * kMicroframesPerFrame
                      : uint64_t{value & kFullSpeedValueMask} << (kFractionBits - kFullSpeedFractionBits);
}

bool ClassFeedback::isPlausible(uint64_t samplesPerFrame) const {
    const uint32_t tolerance = mNominalRate >> kToleranceShift;
    return samplesPerFrame + tolerance >= mNominalRate && samplesPerFrame <= mNominalRate + tolerance;
}

// The mean is exact whenever the polls that came are a power of two, as a whole frame's are.
bool ClassFeedback::noteFrame(uint32_t busFrame, std::span<const uint32_t> values) {
    uint64_t sum = 0;
    uint32_t counted = 0;
    for (const uint32_t value : values) {
        if (const uint64_t samples = samplesPerFrame(value); isPlausible(samples)) {
            sum += samples;
            ++counted;
        }
    }
    if (counted == 0) {
        return false;
    }
    mSlots[busFrame % kSlots].store(uint64_t{busFrame} << kSlotFrameShift | sum / counted, std::memory_order_release);
    return true;
}

uint32_t ClassFeedback::samplesInPacket(uint32_t busFrame, uint32_t microframe, uint32_t most) {
    if (!mHasBegun) {
        // Until the first value, the device is taken at its nominal rate.
        mHasBegun = true;
        mLast = {busFrame, 0};
        mLastRate = mMeanRate = mNominalRate;
        mWindow[0] = mLast;
        mWindowNext = 1;
        mWindowFill = 1;
        mScannedFrame = busFrame - 1;
        mNextFrame = busFrame;
        mNextMicroframe = microframe;
        mSamplesSent = 0;
    }
    if (busFrame != mScannedFrame) {
        followNewValues(busFrame);
        mScannedFrame = busFrame;
    }
    // After a stretch of the bus without output, the stream goes on where the device's count has got to by now.
    // Otherwise it makes up for what the packets before could not carry, or holds back what they carried ahead of the
    // count, but no more than the device's buffer could have held: the device has dropped the rest, or gone without
    // it, already.
    const int64_t counted = expectedAt(busFrame, microframe) >> kFractionBits;
    const int64_t mostCarried = mMostCarried >> kFractionBits;
    const bool follows = busFrame == mNextFrame && microframe == mNextMicroframe;
    mSamplesSent = follows ? std::clamp(mSamplesSent, counted - mostCarried, counted + mostCarried) : counted;

    mNextFrame = busFrame;
    mNextMicroframe = microframe + 1;
    if (mNextMicroframe == packetsPerBusFrame(mHighSpeed)) {
        ++mNextFrame;
        mNextMicroframe = 0;
    }
    const int64_t wanted = (expectedAt(mNextFrame, mNextMicroframe) >> kFractionBits) - mSamplesSent;
    const auto samples = static_cast<uint32_t>(std::clamp<int64_t>(wanted, 0, most));
    mSamplesSent += samples;
    return samples;
}

// Values come from frames that the bus has passed, and completions on several processors may bring them out of order.
// One that comes after a later one has been followed is left out, as if its poll had gone unanswered.
void ClassFeedback::followNewValues(uint32_t busFrame) {
    const auto sinceLast = static_cast<uint32_t>(std::max(busFramesBetween(mLast.busFrame, busFrame), 0));
    for (uint32_t frame = busFrame - std::min(sinceLast, kSlots) + 1; busFramesBetween(frame, busFrame) > 0; ++frame) {
        const uint64_t slot = mSlots[frame % kSlots].load(std::memory_order_acquire);
        const auto rate = static_cast<uint32_t>(slot);
        if (slot >> kSlotFrameShift == frame && rate != 0) {
            follow(frame, rate);
        }
    }
    if (busFramesBetween(mLast.busFrame, busFrame) > kLongestSilenceFrames) {
        follow(busFrame, mMeanRate);
    }
}

// The last value stood for the frames since it came, and this one stands for those until the next. No device refreshes
// its value less often than the longest poll: frames beyond that went by with polls unanswered, and the output took
// them at the mean rate, as they are counted here. Where the input counts the same clock, the values may take the
// output's count no further from the input's than the device's buffer reaches, so that a stretch of wrong values
// moves the output for no longer than it lasts.
void ClassFeedback::follow(uint32_t busFrame, uint32_t samplesPerFrame) {
    const int32_t frames = busFramesBetween(mLast.busFrame, busFrame);
    const int32_t framesOfValue = std::min(frames, static_cast<int32_t>(kLongestRefreshFrames));
    mLast = {busFrame,
             mLast.samples + int64_t{mLastRate} * framesOfValue + int64_t{mMeanRate} * (frames - framesOfValue)};
    mLastRate = samplesPerFrame;
    if (mHasInput) {
        const int64_t input = inputAt(busFrame);
        if (!mKnowsInputOffset) {
            mInputOffset = mLast.samples - input;
            mKnowsInputOffset = true;
        }
        const int64_t reference = input + mInputOffset;
        mLast.samples = std::clamp(mLast.samples, reference - mMostCarried, reference + mMostCarried);
    }

    mWindow[mWindowNext] = mLast;
    mWindowNext = (mWindowNext + 1) % kWindow;
    mWindowFill = std::min(mWindowFill + 1, kWindow);
    // The mean runs from the latest milestone that lies far enough back, so that it forgets a stretch of wrong values
    // as soon at a long refresh as at a short one.
    const Milestone* oldest = &mWindow[(mWindowNext + kWindow - mWindowFill) % kWindow];
    for (uint32_t back = 2; back <= mWindowFill; ++back) {
        const Milestone& milestone = mWindow[(mWindowNext + kWindow - back) % kWindow];
        if (busFramesBetween(milestone.busFrame, busFrame) >= static_cast<int32_t>(kMeanFrames)) {
            oldest = &milestone;
            break;
        }
    }
    const int32_t meanFrames = busFramesBetween(oldest->busFrame, busFrame);
    mMeanRate =
        meanFrames > 0 ? static_cast<uint32_t>((mLast.samples - oldest->samples) / meanFrames) : samplesPerFrame;
}

int64_t ClassFeedback::expectedAt(uint32_t busFrame, uint32_t microframe) const {
    const int64_t frames = busFramesBetween(mLast.busFrame, busFrame);
    return mLast.samples + int64_t{mMeanRate} * frames +
           int64_t{mMeanRate} * microframe / packetsPerBusFrame(mHighSpeed);
}

// Input that does not go on from the last is counted afresh: the output's count is measured against it anew.
void ClassFeedback::noteInput(uint32_t firstFrame, uint32_t endFrame, uint32_t samples) {
    if (!mHasInput || firstFrame != mInputEnd) {
        mKnowsInputOffset = false;
        mInputSamples = 0;
    }
    mHasInput = true;
    mInputEnd = endFrame;
    mInputSamples += int64_t{samples} << kFractionBits;
}

int64_t ClassFeedback::inputAt(uint32_t busFrame) const {
    return mInputSamples + int64_t{mMeanRate} * busFramesBetween(mInputEnd, busFrame);
}
