// A one-shot kernel timer that calls its target at DISPATCH_LEVEL. It is destroyed at PASSIVE_LEVEL.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel.h"

class TimerTarget {
public:
    virtual uint32_t onTimer(uint32_t timerId) = 0;

protected:
    ~TimerTarget() = default;
};

class AdapterTimer {
public:
    AdapterTimer(TimerTarget& target, uint32_t id);
    AdapterTimer(const AdapterTimer&) = delete;
    AdapterTimer& operator=(const AdapterTimer&) = delete;
    ~AdapterTimer();

    void arm(uint32_t milliseconds);
    void cancel();

private:
    static void NTAPI onExpiry(KDPC* dpc, void* timer, void* argument1, void* argument2);

    TimerTarget& mTarget;
    const uint32_t mId;
    KTIMER mTimer{};
    KDPC mDpc{};
    std::atomic<bool> mWasArmed = false;
};
