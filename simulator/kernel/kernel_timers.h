// The drivers' timers (KTIMER) and their DPCs.
#pragma once

#include <functional>
#include <vector>

#include "simulator/kernel/machine.h"

namespace sim {

class KernelTimers {
public:
    // Both answer whether the timer was set before.
    bool set(KTIMER& timer, Time due, KDPC* dpc);
    bool cancel(KTIMER& timer);
    // Waits until no DPC is running, on any processor.
    void flush();

    // Whether a timer that is set, its DPC or the DPC's routine is at such an address, or the routine that is running.
    bool anyAt(const std::function<bool(const void*)>& matches) const;

private:
    struct Setting {
        KTIMER* timer;
        Time due;
    };

    void expire();
    void rearm();

    std::vector<Setting> mSettings;
    // Those that run now, one for each processor that is in a DPC.
    std::vector<PKDEFERRED_ROUTINE> mRunning;
    Timer mNext{[this] { expire(); }};
};

inline KernelTimers& kernelTimers() {
    return machine().extension<KernelTimers>();
}

}  // namespace sim
