// A counter that any thread may change at any IRQL.
#pragma once

#include <atomic>
#include <cstdint>

class InterlockedCounter {
public:
    virtual ~InterlockedCounter() = default;

    // Both answer the new value.
    int32_t increment() { return ++mCount; }
    int32_t decrement() { return --mCount; }

    // Only for a counter that is not shared yet.
    void reset() { mCount = 0; }

    int32_t value() const { return mCount; }

private:
    std::atomic<int32_t> mCount{0};
};
