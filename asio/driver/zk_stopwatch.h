// Measures microseconds with the performance counter. One that has a name reports when it ends. Not thread-safe.
#pragma once

#include <cstdint>

class ZkStopwatch {
public:
    ZkStopwatch() { start(nullptr, 0); }
    ~ZkStopwatch() { report(); }

    // The name may be null, and must outlive the stopwatch.
    void start(const char* name, uint32_t thresholdMicroseconds);

    // Answers the time since the start, which becomes now.
    int32_t restart();

    // Answers the time since a counter value, which becomes the start.
    int32_t restartFrom(int64_t counter);

    // Logs the time since the start, if there is a name and the threshold is reached.
    void report() const;

private:
    int32_t microsecondsUntil(int64_t counter) const;

    const char* mName = nullptr;
    int64_t mStart = 0;
    int64_t mFrequency = 1;
    uint32_t mThresholdMicroseconds = 0;
};
