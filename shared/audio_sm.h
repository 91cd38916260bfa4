// The sample ring through which all audio passes between the USB driver and its clients.
//
// A ring has one writer and any number of readers, and no lock: the writer copies its samples and then advances the
// count. Nothing here allocates or waits, so all of it may run at DISPATCH_LEVEL.
//
// A position counts frames since the ring was initialised and wraps at 2^32. The capture ring holds 24-bit samples
// left-justified in 32 bits; a playback ring holds them right-justified, which leaves the mixer its headroom.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "shared/stream_state.h"

// How a reader takes samples out of a ring. The count is in samples, and the result is the number of bytes written.
using SampleCallback = uint32_t (*)(int32_t* destination, const int32_t* source, uint32_t count);

uint32_t copySamples(int32_t* destination, const int32_t* source, uint32_t count);
uint32_t leftJustifySamples(int32_t* destination, const int32_t* source, uint32_t count);
uint32_t addSamples(int32_t* destination, const int32_t* source, uint32_t count);

// Turns a sum of right-justified samples into left-justified ones, clipping at full scale: in place, or as a reader's
// callback, for a sum of one.
void saturateAndLeftJustify(int32_t* samples, uint32_t count);
uint32_t saturateAndLeftJustifySamples(int32_t* destination, const int32_t* source, uint32_t count);

// How a ring is divided into frames. No value of it leads outside the ring, so whoever shares a ring with a party that
// can rewrite the header keeps one of these and passes it in.
class RingGeometry {
public:
    static constexpr uint32_t kSamples = 0x20000;

    constexpr RingGeometry() = default;
    constexpr explicit RingGeometry(uint32_t channels)
        : mChannels(usableChannels(channels)), mMaxFrames(kSamples / mChannels) {}

    constexpr uint32_t channels() const { return mChannels; }
    constexpr uint32_t maxFrames() const { return mMaxFrames; }

private:
    static constexpr uint32_t kChannelsForNone = 2;
    static constexpr uint32_t kChannelsForTooMany = 4;

    static constexpr uint32_t usableChannels(uint32_t channels) {
        if (channels == 0) {
            return kChannelsForNone;
        }
        return channels > kMaxChannels ? kChannelsForTooMany : channels;
    }

    uint32_t mChannels = kChannelsForNone;
    uint32_t mMaxFrames = kSamples / kChannelsForNone;
};

// Ties a position to a time and gives the pace from there on.
struct AudioSMTimeAnchor {
    uint32_t position = 0;
    uint32_t reserved0 = 0;
    int64_t time = 0;
    int64_t reserved1 = 0;
    int64_t timeSpan = 0;
    int64_t frameSpan = 0;
};

// Too large for a stack. Zeroed memory is a ring that still needs initAudioSM.
struct AudioSM {
    static constexpr uint32_t nMaxSamples = RingGeometry::kSamples;

    // Starts the positions again from 0. The samples stay as they are.
    void initAudioSM(uint32_t nChannels, uint32_t frequency);
    void clearRing();

    // The geometry that the header gives at this moment.
    RingGeometry geometry() const { return RingGeometry(mChannelsPerFrame); }

    // Appends frames, `offset` frames beyond the count. Without a source only the count advances.
    void writeFrames(const int32_t* source, uint32_t frames, uint32_t offset) {
        writeFrames(geometry(), source, frames, offset);
    }
    void writeFrames(RingGeometry layout, const int32_t* source, uint32_t frames, uint32_t offset);

    // The samples from the written count up to the ring's end. The writer may put frames there itself, and then append
    // them without a source; no reader takes them before that.
    std::span<int32_t> spaceAhead(RingGeometry layout) {
        const uint32_t index = mFramesWritten % layout.maxFrames();
        return {&mSamples[index * layout.channels()], (layout.maxFrames() - index) * layout.channels()};
    }

    void writeSilence(uint32_t frames, uint32_t offset) {
        clearFrames(geometry(), mFramesWritten + offset, frames);
        writeFrames(nullptr, frames, offset);
    }

    // Hands the frames at the position to the callback, in at most two runs, and advances the position.
    void readFrames(uint32_t& position, int32_t* destination, uint32_t frames, int64_t& time,
                    SampleCallback callback) const {
        readFrames(geometry(), position, destination, frames, time, callback);
    }
    void readFrames(RingGeometry layout, uint32_t& position, int32_t* destination, uint32_t frames, int64_t& time,
                    SampleCallback callback) const;

    // Silences the frames at the position. No count changes.
    void clearFrames(RingGeometry layout, uint32_t position, uint32_t frames);

    // Negative for a reader that is ahead of the writer.
    int32_t availableFrames(uint32_t position) const {
        const uint32_t written = mFramesWritten;
        return static_cast<int32_t>(written + mWriteOffset - position);
    }

    static void timeOfPosition(const AudioSMTimeAnchor& anchor, uint32_t position, int64_t& time);

    std::array<int32_t, nMaxSamples> mSamples;
    std::atomic<uint32_t> mChannelsPerFrame;
    std::atomic<uint32_t> mMaxFrames;
    std::array<uint32_t, 3> mReservedWords;
    std::array<uint8_t, 4096> mReservedBytes;
    std::atomic<uint32_t> mFramesWritten;
    std::atomic<uint32_t> mWriteOffset;
    std::atomic<uint32_t> nFrequency;
    std::array<AudioSMTimeAnchor, 3> mAnchors;
    uint32_t mQuarterFrequency;
    std::atomic<uint32_t> mAnchorSelect;
};

static_assert(sizeof(AudioSMTimeAnchor) == 40 && offsetof(AudioSMTimeAnchor, time) == 8 &&
              offsetof(AudioSMTimeAnchor, timeSpan) == 24 && offsetof(AudioSMTimeAnchor, frameSpan) == 32);
static_assert(sizeof(AudioSM) == 528544 && offsetof(AudioSM, mChannelsPerFrame) == 0x80000 &&
              offsetof(AudioSM, mMaxFrames) == 0x80004 && offsetof(AudioSM, mFramesWritten) == 0x81014 &&
              offsetof(AudioSM, mWriteOffset) == 0x81018 && offsetof(AudioSM, nFrequency) == 0x8101C &&
              offsetof(AudioSM, mAnchors) == 0x81020 && offsetof(AudioSM, mQuarterFrequency) == 0x81098 &&
              offsetof(AudioSM, mAnchorSelect) == 0x8109C);
