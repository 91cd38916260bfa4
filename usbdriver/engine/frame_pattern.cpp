/*
 * Two independent cursors run round one cyclic table of packet sizes. InitFramePattern fills it
 * from the nominal rate; nextOutputPacket then reads it entry by entry, while checkInput or a
 * feedback method overwrites entries with the sizes the device reports. An implausible report puts
 * in nominal entries and drops the lock, which returns once the check position has gone a full
 * cycle without another. A reported size takes effect when the output cursor next comes to its
 * entry.
 */
#include "usbdriver/engine/frame_pattern.h"

#include <algorithm>

#include "platform/kernel.h"

namespace {

constexpr uint32_t kFullSpeedEntries = 120;
constexpr uint32_t kShortPatternEntries = 40;
constexpr DeviceId kShortPatternProduct{0x0A4A, 0x0012};

// At these two rates its packets never vary, so any other size is a fault.
constexpr DeviceId kExactPacketProduct{0x133E, 0x6000};
constexpr uint32_t kExactPacketRates[] = {48000, 96000};

// Every `period` entries, from `phase` on, a packet carries one sample more.
struct ExtraSamples {
    uint32_t rate;
    bool highSpeed;
    uint32_t period;
    uint32_t phase;
};

// The standard rates that do not divide into packets, spread as the devices themselves spread them.
constexpr ExtraSamples kExtraSamples[] = {
    {44100, false, 10, 0}, {88200, false, 5, 0}, {176400, false, 5, 0}, {176400, false, 5, 2},
    {44100, true, 2, 1},   {44100, true, 80, 0}, {88200, true, 40, 0},  {176400, true, 20, 0},
};

uint32_t toleranceFor(uint32_t rate, bool highSpeed, DeviceId device) {
    if (device == kExactPacketProduct && std::ranges::count(kExactPacketRates, rate) != 0) {
        return 0;
    }
    return highSpeed ? 1 : 2;
}

// Fills the table with `base` and corrects it at even intervals until it adds up to `total`, if that is within reach.
void distribute(std::span<uint32_t> table, uint32_t base, int64_t total) {
    std::ranges::fill(table, base);
    // A pass may overshoot, and the next one then corrects the other way. With 3 missing over
    // eight entries, step 2 raises entries 0, 2, 4 and 6, and a second pass lowers entry 0 again.
    // The clamp matters below two samples per millisecond, where InitFramePattern asks for a
    // negative total.
    int64_t missing = std::max<int64_t>(total, 0) - int64_t{base} * std::ssize(table);
    while (missing != 0) {
        const int32_t correction = missing > 0 ? 1 : -1;
        const size_t step = table.size() / (missing * correction);
        // With more corrections missing than there are entries, the step is 0 and the table stays
        // at the plain base.
        if (step == 0) {
            return;
        }
        for (size_t entry = 0; entry < table.size(); entry += step) {
            table[entry] += correction;
            missing -= correction;
        }
    }
}

int8_t signedByte(uint32_t value, uint32_t index) {
    return static_cast<int8_t>(value >> (8 * index));
}

}  // namespace

FramePattern::FramePattern() {
    InitFramePattern(44100, 2, 2, 2, 2, false, DeviceId());
}

void FramePattern::InitFramePattern(uint32_t rate, uint32_t inSampleBytes, uint32_t inChannels, uint32_t outSampleBytes,
                                    uint32_t outChannels, bool highSpeed, DeviceId device) {
    DbgPrint("InitFramePattern freq:%d bpsin:%d chin:%d bpsout:%d chout:%d\n", rate, inSampleBytes, inChannels,
             outSampleBytes, outChannels);
    // Zero input channels count as two, and a frame has at least one byte because checkInput
    // divides by this.
    mInputFrameBytes = std::max(inSampleBytes * (inChannels != 0 ? inChannels : 2), 1U);
    mOutputFormat = {outChannels, outSampleBytes, std::max(outChannels * outSampleBytes, 1U)};

    mSamplesPerMs = rate / kBusFramesPerSecond;
    const uint32_t expected = mSamplesPerMs / packetsPerBusFrame(highSpeed);
    const uint32_t tolerance = toleranceFor(rate, highSpeed, device);
    // The lower bound stops at zero instead of wrapping. At 44100 Hz, 42 to 46 samples pass at
    // full speed and 4 to 6 at high speed.
    mLowerBound = expected - std::min(tolerance, expected);
    mUpperBound = expected + tolerance;

    // Both constants serve as milliseconds here. At high speed, with eight packets in each, either
    // one reaches the cap of 320 entries, or 40 ms, so the shorter pattern differs only at full
    // speed.
    const uint32_t milliseconds = device == kShortPatternProduct ? kShortPatternEntries : kFullSpeedEntries;
    mEntryCount = std::min(milliseconds * packetsPerBusFrame(highSpeed), kMaxEntries);
    DbgPrint("FPO is using %d entries\n", mEntryCount);
    buildNominalTable(rate, expected, highSpeed);
    for (uint32_t entry = 0; entry < mEntryCount; ++entry) {
        mPattern[entry].store(mNominal[entry], std::memory_order_relaxed);
    }
    for (uint32_t group = 0; group < kGroupCount; ++group) {
        // At high speed and 44100 Hz, groups 0 to 4 hold 42 to 46 samples, in microframes of 5 or
        // 6.
        distribute(mGroups[group], expected, int64_t{mSamplesPerMs} + group - kFeedbackRange);
    }

    mLocked = false;
    mMarker = 0;
    mOutputCursor = 0;
    mCheckPosition = 0;
    mFeedbackInPosToFix = kNothingToFix;
}

void FramePattern::buildNominalTable(uint32_t rate, uint32_t expected, bool highSpeed) {
    const std::span table(mNominal.data(), mEntryCount);
    const auto applies = [&](const ExtraSamples& rule) { return rule.rate == rate && rule.highSpeed == highSpeed; };
    if (std::ranges::none_of(kExtraSamples, applies)) {
        // Multiplying before dividing keeps the fraction of a sample: 22050 Hz at full speed gives
        // 2646 samples over 120 entries, so six of them carry 23 instead of 22.
        distribute(table, expected, int64_t{rate} * mEntryCount / kBusFramesPerSecond / packetsPerBusFrame(highSpeed));
        return;
    }

    std::ranges::fill(table, expected);
    // Matching rules add up. For 44100 Hz at high speed, 320 entries of 5 gain 160 from one rule
    // and 4 from the other: 1764 samples, exactly 40 ms.
    for (const ExtraSamples& rule : kExtraSamples) {
        if (!applies(rule)) {
            continue;
        }
        for (uint32_t entry = rule.phase; entry < mEntryCount; entry += rule.period) {
            ++table[entry];
        }
    }
}

FramePattern::OutputPacket FramePattern::nextOutputPacket() {
    OutputPacket packet = mOutputFormat;
    // Relaxed order is enough, as each entry stands alone and announces no other data.
    packet.samples = mPattern[mOutputCursor].load(std::memory_order_relaxed);
    mOutputCursor = positionAfter(mOutputCursor, 1);
    return packet;
}

uint32_t FramePattern::checkInput(std::span<IsocInputPacket> packets, uint32_t errorCount) {
    for (IsocInputPacket& packet : packets) {
        const uint32_t received = packet.length / mInputFrameBytes;
        uint32_t samples = received;
        if (!isPlausible(received)) {
            ++errorCount;
            loseLock();
            samples = mNominal[mCheckPosition];
        }
        // With 4-byte frames and a nominal 44, a 200-byte packet is cut to 176 bytes, while an
        // empty one stays empty and reports 44 missing frames.
        const uint32_t kept = std::min(received, samples);
        packet.length = kept * mInputFrameBytes;
        packet.missingFrames = samples - kept;
        // True only at the moment of locking, so errors are cleared once per lock and not by each
        // good packet.
        if (recordPacket(samples)) {
            errorCount = 0;
        }
    }
    return errorCount;
}

bool FramePattern::applyFullSpeedFeedback(std::span<const uint32_t> values) {
    bool newLock = false;
    for (const uint32_t value : values) {
        auto samples = static_cast<uint32_t>(int32_t{signedByte(value, 0)});
        if (!isPlausible(samples)) {
            loseLock();
            // A bad value also cancels a lock gained earlier in the same batch.
            newLock = false;
            samples = mNominal[mCheckPosition];
        }
        newLock |= recordPacket(samples);
    }
    return newLock;
}

// A value's first byte counts the samples of this millisecond and its second those of the one before, so a bad value
// can be made good from the next.
bool FramePattern::applyHighSpeedFeedback(std::span<const uint32_t> values) {
    bool newLock = false;
    for (const uint32_t value : values) {
        if (const Group* group = findGroup(signedByte(value, 0))) {
            copyToPattern(mCheckPosition, *group);
            repairPreviousGroup(signedByte(value, 1));
        } else {
            if (mLocked) {
                DbgPrint("FEEDBACK FramePattern Lost Sync\n");
            }
            loseLock();
            newLock = false;
            copyToPattern(mCheckPosition, std::span(mNominal).subspan(mCheckPosition));
            // This replaces any older position, so of two bad values in a row the first keeps its
            // nominal entries.
            mFeedbackInPosToFix = static_cast<int32_t>(mCheckPosition);
        }
        if (advanceCheckPosition(kMicroframesPerFrame)) {
            DbgPrint("FEEDBACK FramePattern Locked\n");
            newLock = true;
        }
    }
    return newLock;
}

void FramePattern::repairPreviousGroup(int32_t samplesInMillisecond) {
    // The exchange takes the position out, so a repair is tried once, whether or not it succeeds.
    // It changes only the entries; the lock still needs its full cycle.
    const int32_t position = mFeedbackInPosToFix.exchange(kNothingToFix);
    if (position == kNothingToFix) {
        return;
    }
    if (const Group* group = findGroup(samplesInMillisecond)) {
        DbgPrint("mFeedbackInPosToFix:%d with:%d\n", position, samplesInMillisecond);
        copyToPattern(position, *group);
    } else {
        DbgPrint("mFeedbackInPosToFix:%d - not possible with:%d lBase:%d uBaseExpectedLength:%d\n", position,
                 samplesInMillisecond, groupIndex(samplesInMillisecond), mSamplesPerMs);
    }
}

const FramePattern::Group* FramePattern::findGroup(int32_t samplesInMillisecond) const {
    // The index is unsigned, so one comparison rejects both sides: at 44 samples per millisecond,
    // 41 wraps to a huge index and 47 gives 5.
    const uint32_t index = groupIndex(samplesInMillisecond);
    return index < kGroupCount ? &mGroups[index] : nullptr;
}

// Copies one millisecond's entries.
void FramePattern::copyToPattern(uint32_t position, std::span<const uint32_t> entries) {
    const uint32_t count = std::min(kMicroframesPerFrame, mEntryCount - position);
    for (uint32_t entry = 0; entry < count; ++entry) {
        mPattern[position + entry].store(entries[entry], std::memory_order_relaxed);
    }
}

void FramePattern::loseLock() {
    mLocked = false;
    // Must run before the position advances, so that the marker names the bad entry itself and the
    // cycle is counted from there.
    mMarker = mCheckPosition;
}

bool FramePattern::recordPacket(uint32_t samples) {
    mPattern[mCheckPosition].store(samples, std::memory_order_relaxed);
    return advanceCheckPosition(1);
}

bool FramePattern::advanceCheckPosition(uint32_t entries) {
    // The position wraps to 0 rather than by remainder, so steps of eight meet the marker again
    // only because the cycle is a multiple of eight.
    mCheckPosition = positionAfter(mCheckPosition, entries);
    if (mLocked || mCheckPosition != mMarker) {
        return false;
    }
    mLocked = true;
    return true;
}
