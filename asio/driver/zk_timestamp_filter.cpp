/*
 * Runs a small control loop around each wake of the buffer-switch thread. trigger measures the
 * time, advance moves the position and the prediction by one period per switch, and correct
 * compares the two times and sets the correction that later advances add. When mSynced is false,
 * the next trigger drops the old prediction and starts again from its measurement.
 */
#include "asio/driver/zk_timestamp_filter.h"

#include <algorithm>

#include "shared/debug_log.h"

namespace {

constexpr uint32_t kMaxTimerPeriodMs = 20;
constexpr uint32_t kDefaultPeriodFrames = 256;
constexpr uint32_t kMaxPeriodFrames = 16384;
constexpr uint32_t kDefaultRate = 44100;
constexpr uint32_t kMaxRate = 768000;

constexpr int64_t kNsPerMs = 1'000'000;
constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kMaxError = 100 * kNsPerMs;

// The limits, as fractions of a period, and the weights of the two terms of a correction.
constexpr int64_t kCorrectionLimitDivisor = 400;
constexpr int64_t kAccumulatedErrorLimitDivisor = 2;
constexpr int64_t kIntegralWeight = 2;
constexpr int64_t kProportionalWeight = 8;

int64_t limitMagnitude(int64_t value, int64_t limit) {
    return std::clamp(value, -limit, limit);
}

}  // namespace

ZkTimestampFilter::ZkTimestampFilter(uint32_t timerPeriodMs)
    : mTimerPeriodMs(std::min(timerPeriodMs, kMaxTimerPeriodMs)) {
    if (mTimerPeriodMs != 0 && timeBeginPeriod(mTimerPeriodMs) != TIMERR_NOERROR) {
        // Zero records that no request is held, so the destructor does not end one that failed.
        // Otherwise it must pass the same limited value that was begun.
        mTimerPeriodMs = 0;
    }
    reset(kDefaultPeriodFrames, kDefaultRate, kDefaultPeriodFrames);
}

ZkTimestampFilter::~ZkTimestampFilter() {
    if (mTimerPeriodMs != 0) {
        timeEndPeriod(mTimerPeriodMs);
    }
}

void ZkTimestampFilter::reset(uint32_t periodFrames, uint32_t rate, uint32_t latencyFrames) {
    // The rate must be set, and not be 0, before nsFromFrames divides by it below.
    mRate = rate == 0 ? kDefaultRate : std::min(rate, kMaxRate);
    mPeriodFrames = std::clamp<uint32_t>(periodFrames, 1, kMaxPeriodFrames);
    mLatencyFrames = std::max<uint64_t>(latencyFrames, mPeriodFrames);

    mPosition = 0;
    mPredictedTime = 0;
    mLastError = 0;
    mSwitches = 0;
    mAccumulatedError = 0;
    mCorrection = 0;

    mLatencyDuration = nsFromFrames(mLatencyFrames);
    mPeriodDuration = nsFromFrames(mPeriodFrames);
    // 256 frames at 44100 last 5,804,988 ns, so a correction is at most 14,512 ns and the
    // accumulated error at most 2,902,494 ns.
    mCorrectionLimit = mPeriodDuration / kCorrectionLimitDivisor;
    mAccumulatedErrorLimit = mPeriodDuration / kAccumulatedErrorLimitDivisor;

    // Last, so that a wake in the middle of a reset is followed by a fresh start.
    mSynced = false;
}

void ZkTimestampFilter::trigger(uint32_t availableFrames) {
    mSwitches = 0;

    // The moment at which the oldest waiting frame arrived.
    mMeasuredTime = timeGetTime() * kNsPerMs - nsFromFrames(availableFrames);
    // Just the first wake after a reset or a lost sync takes the measured time as its prediction.
    // Later wakes leave the prediction alone for correct to steer.
    if (!mSynced.exchange(true)) {
        mAccumulatedError = 0;
        mCorrection = 0;
        mPosition = 0;
        mPredictedTime = mMeasuredTime.load();
    }
}

void ZkTimestampFilter::advance() {
    ++mSwitches;
    mPosition += mPeriodFrames;
    mPredictedTime += mPeriodDuration + mCorrection;
}

void ZkTimestampFilter::correct() {
    const int32_t switches = mSwitches.exchange(0);
    // Without a switch there is nothing to compare, and the division by the count below would
    // fail.
    if (switches == 0) {
        return;
    }
    // The measurement belongs to the start of the wake, while the prediction has moved on by one
    // period per switch. Two switches therefore add two periods before the times are compared.
    mMeasuredTime += switches * mPeriodDuration;
    const int64_t error = mMeasuredTime - mPredictedTime;
    // An exact match leaves the previous correction in force.
    if (error == 0) {
        return;
    }
    mLastError = error;
    if (error > kMaxError) {
        // The steps below still run, but the next trigger clears their results.
        mSynced = false;
        debugLog("more than 100 ms behind\n");
    } else if (error < -kMaxError) {
        mSynced = false;
        debugLog("more than 100 ms ahead\n");
    }

    const int64_t errorPerSwitch = error / switches;
    // The limit keeps a long deviation from building up a sum that would take as long to undo.
    mAccumulatedError = limitMagnitude(mAccumulatedError + errorPerSwitch, mAccumulatedErrorLimit);
    const int64_t weightedSum = mAccumulatedError * kIntegralWeight + errorPerSwitch * kProportionalWeight;
    // From a fresh start, an error of 10,000 ns over 2 switches is 5,000 each: (5,000 * 2 + 5,000
    // * 8) / 10 gives a correction of 5,000 ns. An error of 1,000,000 ns in one switch would give
    // as much, but is cut to the limit.
    mCorrection = limitMagnitude(weightedSum / (kIntegralWeight + kProportionalWeight), mCorrectionLimit);
}

void ZkTimestampFilter::fillAsioTime(ASIOTime& time, std::atomic<ASIOSampleRate>& lastReportedRate) const {
    const auto rate = static_cast<ASIOSampleRate>(mRate);
    time = {};
    time.timeInfo.speed = 1.0;
    time.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    time.timeInfo.sampleRate = rate;
    // The exchange stores the new rate as it compares, so one change is flagged once.
    if (lastReportedRate.exchange(rate) != rate) {
        debugLog("cASIOTimeLastSamplerate != pASIOTime->timeInfo.sampleRate\n");
        time.timeInfo.flags |= kSampleRateChanged;
    }
    time.timeInfo.samplePosition = ASIOSamples::from(mPosition);
    time.timeInfo.systemTime = ASIOTimeStamp::from(mPredictedTime);
}

int64_t ZkTimestampFilter::nsFromFrames(uint64_t frames) const {
    // Multiplying first keeps the precision, and a 32-bit frame count times a billion still fits
    // in 64 bits.
    return static_cast<int64_t>(frames * kNsPerSecond / mRate);
}
