/*
 * Makes and recognises a signal whose samples encode their own place. sampleAt puts a reversible
 * function of position and channel in the upper 16 bits and a hash of it in the lower ones.
 * PatternChecker::check recovers the position from the first channel, has every channel rebuilt to
 * confirm it, and keeps the next expected position to count jumps.
 */
#include "simulator/devices/pattern.h"

#include <algorithm>
#include <ostream>
#include <string>

namespace sim {
namespace {

// The upper half of a sample counts through the period in large steps, so that all of its bits keep changing.
constexpr uint32_t kFrameStep = 40503;
constexpr uint32_t kChannelStep = 7919;
constexpr uint32_t kHalfBits = 16;

// Finds the number that undoes a multiplication by kFrameStep modulo the period. One exists
// because the period is prime, and the products stay below 2^32.
constexpr uint32_t inverseOfFrameStep() {
    uint32_t inverse = 1;
    while (inverse * kFrameStep % kPatternPeriod != 1) {
        ++inverse;
    }
    return inverse;
}

int32_t sampleAt(uint32_t position, uint32_t channel, uint32_t bits) {
    constexpr uint32_t kScrambler = 0x9E3779B1;
    // The added 1 keeps the upper half between 1 and 65521. Position 0 of channel 0 gives an upper
    // half of 1 and a lower half of 0x9E37, hence 0x00019E00 at 24 bits.
    const uint32_t upper = (position * kFrameStep + channel * kChannelStep) % kPatternPeriod + 1;
    const uint32_t lower = (upper + (channel << kHalfBits)) * kScrambler >> kHalfBits;
    return truncated(static_cast<int32_t>(upper << kHalfBits | lower), bits);
}

// Where the pattern would be if this were a sample of its first channel.
uint32_t positionOf(int32_t sample) {
    constexpr uint64_t kInverse = inverseOfFrameStep();
    const uint32_t upper = static_cast<uint32_t>(sample) >> kHalfBits;
    // Adding the period less 1 takes that 1 off again without going below 0; the product can need
    // more than 32 bits.
    return static_cast<uint32_t>((upper + kPatternPeriod - 1) * kInverse % kPatternPeriod);
}

bool matches(std::span<const int32_t> frame, uint32_t position, uint32_t bits) {
    for (uint32_t channel = 0; channel < frame.size(); ++channel) {
        if (frame[channel] != sampleAt(position, channel, bits)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int32_t patternSample(uint64_t frame, uint32_t channel, uint32_t bits) {
    return sampleAt(static_cast<uint32_t>(frame % kPatternPeriod), channel, bits);
}

std::ostream& operator<<(std::ostream& out, const PatternTally& tally) {
    return out << tally.goodFrames << " good frames, " << tally.silentFrames << " silent, " << tally.wrongFrames
               << " wrong, " << tally.jumps << " jumps"
               << (tally.firstPosition ? ", first at " + std::to_string(*tally.firstPosition) + " after " +
                                             std::to_string(tally.silenceBeforeFirst) + " silent"
                                       : std::string());
}

void PatternChecker::check(std::span<const int32_t> frame, uint32_t bits) {
    // An empty frame counts as silence too, so frame[0] below is read only where there is one.
    if (std::ranges::all_of(frame, [](int32_t sample) { return sample == 0; })) {
        ++mTally.silentFrames;
        mTally.silenceBeforeFirst += mTally.firstPosition ? 0 : 1;
    } else if (const uint32_t position = positionOf(frame[0]); matches(frame, position, bits)) {
        ++mTally.goodFrames;
        if (!mTally.firstPosition) {
            mTally.firstPosition = position;
        }
        if (mPosition && position != *mPosition) {
            ++mTally.jumps;
        }
        mPosition = position;
    } else {
        ++mTally.wrongFrames;
    }
    if (mPosition) {
        // Silent and wrong frames also move the expected place on, so a pattern that resumes where
        // it would have been is no jump. After 65520 comes 0.
        mPosition = (*mPosition + 1) % kPatternPeriod;
    }
}

}  // namespace sim
