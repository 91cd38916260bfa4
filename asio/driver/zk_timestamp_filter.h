// Gives the host a steady sample position and system time for every buffer switch, although the buffer-switch thread
// wakes with jitter and may serve several periods at once. It predicts each period's time from the nominal length, and
// steers the prediction towards the multimedia timer in small proportional-integral steps.
//
// The driver object owns it. The buffer-switch thread calls trigger, advance and correct; host threads reset and read
// it. Nothing is locked, so a reader may see a position and a time from different periods.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/asio.h"

class ZkTimestampFilter {
public:
    // Holds the multimedia timer at that resolution for its life; 0 leaves the timer alone.
    explicit ZkTimestampFilter(uint32_t timerPeriodMs);
    virtual ~ZkTimestampFilter();

    void reset(uint32_t periodFrames, uint32_t rate, uint32_t latencyFrames);

    // At a wake, before each of its switches, and after the last of them.
    void trigger(uint32_t availableFrames);
    void advance();
    void correct();

    // Flags a rate other than the last reported one, which it then becomes.
    void fillAsioTime(ASIOTime& time, std::atomic<ASIOSampleRate>& lastReportedRate) const;

private:
    int64_t nsFromFrames(uint64_t frames) const;

    uint32_t mTimerPeriodMs = 0;
    std::atomic<bool> mSynced = false;

    std::atomic<uint64_t> mRate = 1;
    std::atomic<uint64_t> mPeriodFrames = 0;
    std::atomic<uint64_t> mLatencyFrames = 0;
    std::atomic<uint64_t> mPosition = 0;
    std::atomic<int32_t> mSwitches = 0;

    // In nanoseconds.
    std::atomic<int64_t> mPeriodDuration = 0;
    std::atomic<int64_t> mLatencyDuration = 0;
    std::atomic<int64_t> mPredictedTime = 0;
    std::atomic<int64_t> mMeasuredTime = 0;
    std::atomic<int64_t> mLastError = 0;
    std::atomic<int64_t> mAccumulatedError = 0;
    std::atomic<int64_t> mAccumulatedErrorLimit = 0;
    std::atomic<int64_t> mCorrection = 0;
    std::atomic<int64_t> mCorrectionLimit = 0;
};
