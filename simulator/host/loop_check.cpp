#include "simulator/host/loop_check.h"

#include <algorithm>

#include "simulator/devices/pattern.h"

namespace sim {

std::span<const int32_t> LoopCheck::take(std::span<const int32_t> samples) {
    size_t recordedFrom = 0;
    size_t taken = 0;
    for (; taken < samples.size() && !isComplete(); taken += mWiring.inputs, ++mFrame) {
        if (mFrame < mProgramme.begin()) {
            recordedFrom += mWiring.inputs;
        }
        check(samples.subspan(taken, mWiring.inputs));
    }
    return samples.first(taken).subspan(recordedFrom);
}

bool LoopCheck::isComplete() const {
    return mFrame >= mProgramme.end() + (mProgramme.hasFile() ? mRoundTrip.value_or(0) : 0);
}

// The pattern's period is longer than any round trip. Through a loop the first frame that comes back tells how many of
// the programme's first frames were lost, and those, as well as the frames by which the echo came later than the
// latency that was told, count as wrong: they should have come back.
void LoopCheck::measureRoundTrip(std::span<const int32_t> frame) {
    PatternChecker checker;
    checker.check(frame.first(mWiring.wiredInputs), mWiring.bits);
    const std::optional<uint32_t> next = checker.position();
    if (!next) {
        return;
    }
    const uint64_t position = (*next + kPatternPeriod - 1) % kPatternPeriod;
    mRoundTrip = (mFrame + kPatternPeriod - position) % kPatternPeriod;
    if (!mWiring.isLoop) {
        return;
    }
    mLostFrames = position;
    const uint64_t echo = mFrame - position;
    const uint64_t late = mLatency && echo > *mLatency ? echo - *mLatency : 0;
    const uint64_t missing = std::min(mFrame, mLostFrames + late) * (mWiring.wiredInputs + mWiring.silentInputs);
    mCheckedSamples += missing;
    mWrongSamples += missing;
}

// A device that sends its own pattern sends it at its full resolution, which may be finer than the programme's.
int32_t LoopCheck::expected(uint64_t played, uint32_t channel) const {
    if (channel >= mWiring.wiredInputs) {
        return 0;
    }
    return mWiring.isLoop ? truncated(mProgramme.sample(played, channel), mWiring.bits)
                          : patternSample(played, channel, mWiring.bits);
}

void LoopCheck::check(std::span<const int32_t> frame) {
    const uint32_t channels = mWiring.wiredInputs + mWiring.silentInputs;
    if (!mRoundTrip) {
        // Until something comes back, there is nothing to compare with.
        if (std::ranges::all_of(frame.first(channels), [](int32_t sample) { return sample == 0; })) {
            return;
        }
        measureRoundTrip(frame);
    }
    mCheckedSamples += channels;
    if (!mRoundTrip) {
        mWrongSamples += channels;
        return;
    }

    // A device that makes the pattern itself can be ahead of our count.
    const uint64_t played = mFrame + (mFrame < *mRoundTrip ? kPatternPeriod : 0) - *mRoundTrip;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        mWrongSamples += frame[channel] != expected(played, channel) ? 1 : 0;
    }
}

}  // namespace sim
