/*
 * Turns differences of the performance counter into microseconds. start stores the counter and its
 * frequency, on which the other methods depend, and the constructor calls it so that they are
 * always set.
 */
#include "asio/driver/zk_stopwatch.h"

#include "platform/win32.h"
#include "shared/debug_log.h"

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1'000'000;

int64_t readCounter() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

}  // namespace

void ZkStopwatch::start(const char* name, uint32_t thresholdMicroseconds) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    mName = name;
    mThresholdMicroseconds = thresholdMicroseconds;
    mFrequency = frequency.QuadPart;
    mStart = readCounter();
}

int32_t ZkStopwatch::restart() {
    const int64_t now = readCounter();
    const int32_t elapsed = microsecondsUntil(now);
    mStart = now;
    return elapsed;
}

// Moves the start before measuring, unlike restart, so later measurements count from the given
// value too.
int32_t ZkStopwatch::restartFrom(int64_t counter) {
    mStart = counter;
    return microsecondsUntil(readCounter());
}

void ZkStopwatch::report() const {
    if (mName == nullptr) {
        return;
    }
    const int32_t elapsed = microsecondsUntil(readCounter());
    if (static_cast<uint32_t>(elapsed) >= mThresholdMicroseconds) {
        debugLog("%s used %d us\n", mName, elapsed);
    }
}

int32_t ZkStopwatch::microsecondsUntil(int64_t counter) const {
    // Multiplying first keeps the fraction of a second: 25,000 ticks at 10,000,000 per second give
    // 2,500. The result can hold about 35 minutes.
    return static_cast<int32_t>((counter - mStart) * kMicrosecondsPerSecond / mFrequency);
}
