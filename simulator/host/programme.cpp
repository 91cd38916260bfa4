/*
 * Answers any frame's sample from its number alone; after construction nothing changes.
 */
#include "simulator/host/programme.h"

#include <algorithm>

#include "simulator/devices/pattern.h"

namespace sim {
namespace {

constexpr double kDefaultSeconds = 3;
constexpr double kSettlingSeconds = 0.25;

}  // namespace

Programme::Programme(uint32_t rate, std::optional<double> seconds, std::optional<Sound> file)
    : mFile(std::move(file)),
      mSettlingFrames(static_cast<uint64_t>(rate * kSettlingSeconds)),
      mEnd(static_cast<uint64_t>(rate * seconds.value_or(kDefaultSeconds))) {
    if (mFile) {
        // At 48000 Hz this is 12000 frames of pattern, 12000 of silence, and the file from frame
        // 24000.
        mBegin = 2 * mSettlingFrames;
        // On the right, mEnd is still the length asked for, counted from 0.
        mEnd = mBegin + (seconds ? std::min(mEnd, mFile->frames()) : mFile->frames());
    }
}

int32_t Programme::sample(uint64_t frame, uint32_t channel) const {
    if (!mFile || frame < mSettlingFrames) {
        return patternSample(frame, channel);
    }
    // Silence fills the gap before the file, everything after it, and channels that it lacks.
    const bool inFile = frame >= mBegin && frame < mEnd && channel < mFile->channels;
    return inFile ? mFile->samples[(frame - mBegin) * mFile->channels + channel] : 0;
}

}  // namespace sim
