// What a run plays, as a function of the frame's number, so that any thread may ask for any frame.
//
// Without a file it is the test pattern. A file comes after half a second: first the pattern, by which the round trip
// is measured, then silence in which the last of the pattern comes back.
#pragma once

#include <cstdint>
#include <optional>

#include "simulator/host/wav_file.h"

namespace sim {

class Programme {
public:
    // A file is cut to the seconds, if they are given.
    Programme(uint32_t rate, std::optional<double> seconds, std::optional<Sound> file);

    // Left-justified, with 24 bits.
    int32_t sample(uint64_t frame, uint32_t channel) const;

    bool hasFile() const { return mFile.has_value(); }

    // A new stream may take this long to settle.
    uint64_t settlingFrames() const { return mSettlingFrames; }

    // The frames of the file, or else of the whole run.
    uint64_t begin() const { return mBegin; }
    uint64_t end() const { return mEnd; }

private:
    std::optional<Sound> mFile;
    uint64_t mSettlingFrames = 0;
    uint64_t mBegin = 0;
    uint64_t mEnd = 0;
};

}  // namespace sim
