/*
 * Keeps the timers that are set in a list sorted by due time, with one alarm, mNext, for the first
 * of them. Each change of the list goes through rearm. expire takes the first timer off, signals
 * it and runs its DPC, while mRunning names the routines under way so that flush can wait for
 * them.
 */
#include "simulator/kernel/kernel_timers.h"

#include <algorithm>

#include "simulator/kernel/scheduler.h"

namespace sim {
namespace {

constexpr UCHAR kDpcType = 0x13;

}  // namespace

bool KernelTimers::set(KTIMER& timer, Time due, KDPC* dpc) {
    require(dpc == nullptr || dpc->Type == kDpcType, "a timer is set with a DPC that was never initialised");
    // Takes the timer out first, so that it is in the list at most once; setting it again replaces
    // the old due time.
    const bool wasSet = cancel(timer);
    timer.Header.SignalState = 0;
    timer.Dpc = dpc;
    // upper_bound puts a timer behind those with the same due time, so of two that are due at 10
    // the one set first expires first.
    mSettings.insert(std::ranges::upper_bound(mSettings, due, {}, &Setting::due), {&timer, due});
    rearm();
    return wasSet;
}

bool KernelTimers::cancel(KTIMER& timer) {
    requireInitialized(timer.Header);
    const bool wasSet = std::erase_if(mSettings, [&](const Setting& setting) { return setting.timer == &timer; }) != 0;
    rearm();
    return wasSet;
}

// Waits for DPCs that have begun, not for timers still to expire. The address of mRunning is what
// the threads block on; after each wake another routine may still be in the list, hence the loop.
void KernelTimers::flush() {
    while (!mRunning.empty()) {
        scheduler().blockOn(&mRunning);
    }
}

// Offers the addresses of each timer that is set, its DPC and its routine. Of a DPC under way only
// the routine is kept, so its timer and DPC no longer match.
bool KernelTimers::anyAt(const std::function<bool(const void*)>& matches) const {
    const auto isAt = [&](const Setting& setting) {
        const KDPC* const dpc = setting.timer->Dpc;
        return matches(setting.timer) ||
               (dpc != nullptr && (matches(dpc) || matches(reinterpret_cast<void*>(dpc->DeferredRoutine))));
    };
    return std::ranges::any_of(mSettings, isAt) || std::ranges::any_of(mRunning, [&](PKDEFERRED_ROUTINE routine) {
               return matches(reinterpret_cast<void*>(routine));
           });
}

void KernelTimers::rearm() {
    if (mSettings.empty()) {
        mNext.cancel();
    } else {
        mNext.setAt(mSettings.front().due);
    }
}

void KernelTimers::expire() {
    KTIMER& timer = *mSettings.front().timer;
    // Off the list before the signal and the routine, so the routine can set the same timer again
    // without that being undone here.
    cancel(timer);
    KDPC* const dpc = timer.Dpc;
    scheduler().signal(timer.Header);
    if (dpc == nullptr) {
        return;
    }
    // Copied, because the entry in mRunning must be found again after the routine, which may have
    // changed or freed the DPC.
    const PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    mRunning.push_back(routine);
    // From here on it is too late to cancel.
    scheduler().offerSwitch();
    {
        const DriverCall call(routine);
        routine(dpc, dpc->DeferredContext, nullptr, nullptr);
    }
    mRunning.erase(std::ranges::find(mRunning, routine));
    scheduler().wakeAllOn(&mRunning);
}

}  // namespace sim

using namespace sim;

void KeInitializeTimer(PKTIMER timer) {
    const KernelCall call(DISPATCH_LEVEL);
    require(!kernelTimers().anyAt([&](const void* address) { return address == timer; }),
            "a timer is initialised while it is set");
    *timer = {};
    initializeHeader(timer->Header, Waitable::Timer, 0);
}

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
    const KernelCall call;
    dpc->Type = kDpcType;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

// A due time of -50 expires 50 ticks from now, while zero and positive values are clamped to now.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER due, PKDPC dpc) {
    const KernelCall call(DISPATCH_LEVEL);
    // An absolute time is one since the year 1601, and so long past.
    return kernelTimers().set(*timer, scheduler().now() + Ticks(std::max<int64_t>(-due.QuadPart, 0)), dpc);
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
    const KernelCall call(DISPATCH_LEVEL);
    return kernelTimers().cancel(*timer);
}

void KeFlushQueuedDpcs() {
    const KernelCall call(PASSIVE_LEVEL);
    kernelTimers().flush();
}
