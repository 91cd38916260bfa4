// How many sample frames each isochronous output packet carries: a cyclic table that starts as the nominal rate spread
// over the packets and then follows the device's clock, as its input packets or its feedback pipe report it.
//
// Owned by ZkDevice and rebuilt only while no stream runs. While one does, one context takes entries for the output and
// one other, at up to DISPATCH_LEVEL, rewrites them; they share nothing but the entries themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "shared/device_id.h"
#include "usbdriver/engine/isoc_timing.h"

// One received packet of an input request.
struct IsocInputPacket {
    uint32_t length = 0;
    uint32_t offset = 0;

    // The frames of silence that must follow the packet's own to keep the stream's timing. They are not put into the
    // transfer buffer, where the next packet may begin too soon for them.
    uint32_t missingFrames = 0;
};

class FramePattern {
public:
    struct OutputPacket {
        uint32_t channels = 0;
        uint32_t sampleBytes = 0;
        uint32_t frameBytes = 0;
        uint32_t samples = 0;
    };

    FramePattern();

    void InitFramePattern(uint32_t rate, uint32_t inSampleBytes, uint32_t inChannels, uint32_t outSampleBytes,
                          uint32_t outChannels, bool highSpeed, DeviceId device);

    OutputPacket nextOutputPacket();

    // Follows the sizes of received packets, and gives a packet of an impossible size its nominal one. Answers the
    // error count, raised by each such packet and cleared by a whole cycle without one.
    uint32_t checkInput(std::span<IsocInputPacket> packets, uint32_t errorCount);

    // Both take one value per millisecond and answer whether they ended in a new lock.
    bool applyFullSpeedFeedback(std::span<const uint32_t> values);
    bool applyHighSpeedFeedback(std::span<const uint32_t> values);

private:
    static constexpr uint32_t kMaxEntries = 320;

    // High-speed feedback may differ from the nominal millisecond by this many samples either way.
    static constexpr uint32_t kFeedbackRange = 2;
    static constexpr uint32_t kGroupCount = 2 * kFeedbackRange + 1;
    static constexpr int32_t kNothingToFix = -1;

    // One millisecond's samples, spread over its microframes.
    using Group = std::array<uint32_t, kMicroframesPerFrame>;

    void buildNominalTable(uint32_t rate, uint32_t expected, bool highSpeed);
    bool isPlausible(uint32_t samples) const { return samples >= mLowerBound && samples <= mUpperBound; }
    uint32_t positionAfter(uint32_t position, uint32_t entries) const {
        return position + entries < mEntryCount ? position + entries : 0;
    }

    // The last two answer whether they completed a cycle without a bad value, and so locked.
    void loseLock();
    bool recordPacket(uint32_t samples);
    bool advanceCheckPosition(uint32_t entries);

    uint32_t groupIndex(int32_t samplesInMillisecond) const {
        return samplesInMillisecond - mSamplesPerMs + kFeedbackRange;
    }
    const Group* findGroup(int32_t samplesInMillisecond) const;
    void copyToPattern(uint32_t position, std::span<const uint32_t> entries);
    void repairPreviousGroup(int32_t samplesInMillisecond);

    uint32_t mOutputCursor = 0;
    uint32_t mCheckPosition = 0;

    // The check position of the last bad value. Coming round to it again locks.
    uint32_t mMarker = 0;
    bool mLocked = false;

    uint32_t mLowerBound = 0;
    uint32_t mUpperBound = 0;
    uint32_t mSamplesPerMs = 0;
    uint32_t mInputFrameBytes = 1;
    std::atomic<int32_t> mFeedbackInPosToFix = kNothingToFix;
    OutputPacket mOutputFormat;

    uint32_t mEntryCount = 0;
    std::array<std::atomic<uint32_t>, kMaxEntries> mPattern{};
    std::array<uint32_t, kMaxEntries> mNominal{};
    std::array<Group, kGroupCount> mGroups{};
};
