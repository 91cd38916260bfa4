// A test signal in which every sample tells its frame and its channel, and a checker that finds its own place in it.
//
// A device can send the pattern and always checks what it plays against it; a client does the same at the other end.
// That tests each direction alone, where a loop would hide a fault that is made in both.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>

namespace sim {

// A prime, so that no buffer that is played twice can pass for the pattern's next round.
inline constexpr uint32_t kPatternPeriod = 65521;

// A left-justified sample of the given resolution. It is never 0 at 16 bits or more.
int32_t patternSample(uint64_t frame, uint32_t channel, uint32_t bits = 24);

// A left-justified sample with all but its upper bits cleared.
constexpr int32_t truncated(int32_t sample, uint32_t bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(sample) & ~static_cast<uint32_t>(uint64_t{UINT32_MAX} >> bits));
}

struct PatternTally {
    uint64_t goodFrames = 0;
    uint64_t silentFrames = 0;
    uint64_t wrongFrames = 0;  // Neither silence nor any frame of the pattern.
    uint64_t jumps = 0;        // Times that the pattern went on from another place: frames lost or repeated.

    // Where the pattern was first seen, and the silence before it, which also counts among the silent frames.
    std::optional<uint32_t> firstPosition;
    uint64_t silenceBeforeFirst = 0;

    // Nothing but the unbroken pattern was seen.
    bool flawless() const { return goodFrames > 0 && silentFrames == 0 && wrongFrames == 0 && jumps == 0; }
    // Silence, and then the unbroken pattern from its first frame on.
    bool wholeFrom(uint32_t position) const {
        return firstPosition == position && silentFrames == silenceBeforeFirst && wrongFrames == 0 && jumps == 0;
    }
};

std::ostream& operator<<(std::ostream& out, const PatternTally& tally);

class PatternChecker {
public:
    // One frame of left-justified samples, which must be the pattern at this resolution with nothing in the lower bits.
    void check(std::span<const int32_t> frame, uint32_t bits = 24);

    const PatternTally& tally() const { return mTally; }

    // The place in the pattern's period at which the next frame is expected, once a good frame has been seen.
    std::optional<uint32_t> position() const { return mPosition; }

private:
    PatternTally mTally;
    std::optional<uint32_t> mPosition;
};

}  // namespace sim
