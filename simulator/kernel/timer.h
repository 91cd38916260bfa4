// A callback at a moment of virtual time, as a device's interrupt would make it. Callbacks run at DISPATCH_LEVEL and
// begin in the order of their moments, those of one moment in the order in which they were set. On one processor each
// ends before the next begins; on several, one may begin while others run, even one set again by a callback that runs.
#pragma once

#include <functional>

#include "simulator/kernel/clock.h"

namespace sim {

class Timer {
public:
    explicit Timer(std::function<void()> callback);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Replaces an earlier setting. The callback may set its own timer again.
    void setAt(Time due);
    void cancel();
    bool isSet() const { return mDue != kForever; }

private:
    friend class Scheduler;

    std::function<void()> mCallback;
    Time mDue = kForever;
};

}  // namespace sim
