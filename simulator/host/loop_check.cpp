#include "simulator/host/loop_check.h"

#include "simulator/devices/pattern.h"

namespace sim {

std::span<const int32_t> LoopCheck::take(std::span<const int32_t> samples) {
    size_t recordedFrom = 0;
    size_t taken = 0;
    for (; taken < samples.size() && !isComplete(); taken += mWiring.inputs, ++mFrame) {
        if (mFrame < mProgramme.begin()) {
            recordedFrom += mWiring.inputs;
        }
        if (mFrame >= mProgramme.settlingFrames()) {
            check(samples.subspan(taken, mWiring.inputs));
        }
    }
    return samples.first(taken).subspan(recordedFrom);
}

bool LoopCheck::isComplete() const {
    return mFrame >= mProgramme.end() + (mProgramme.hasFile() ? mRoundTrip.value_or(0) : 0);
}

// The pattern's period is longer than any round trip.
void LoopCheck::measureRoundTrip(std::span<const int32_t> frame) {
    PatternChecker checker;
    checker.check(frame.first(mWiring.wiredInputs), mWiring.bits);
    if (const std::optional<uint32_t> next = checker.position()) {
        mRoundTrip = (mFrame + 1 + kPatternPeriod - *next) % kPatternPeriod;
    }
}

void LoopCheck::check(std::span<const int32_t> frame) {
    if (!mRoundTrip) {
        measureRoundTrip(frame);
    }
    const uint32_t channels = mWiring.wiredInputs + mWiring.silentInputs;
    mCheckedSamples += channels;
    if (!mRoundTrip) {
        mWrongSamples += channels;
        return;
    }

    // A device that makes the pattern itself can be ahead of our count.
    const uint64_t played = mFrame + (mFrame < *mRoundTrip ? kPatternPeriod : 0) - *mRoundTrip;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        const int32_t expected = channel < mWiring.wiredInputs ? mProgramme.sample(played, channel) : 0;
        mWrongSamples += frame[channel] != truncated(expected, mWiring.bits) ? 1 : 0;
    }
}

}  // namespace sim
