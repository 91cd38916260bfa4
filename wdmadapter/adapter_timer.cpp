#include "wdmadapter/adapter_timer.h"

#include "shared/kernel/relative_time.h"

AdapterTimer::AdapterTimer(TimerTarget& target, uint32_t id) : mTarget(target), mId(id) {
    KeInitializeTimer(&mTimer);
    KeInitializeDpc(&mDpc, onExpiry, this);
}

AdapterTimer::~AdapterTimer() {
    cancel();
    // Cancelling does not stop a DPC that is queued already. The flush is slow, and most timers never ran.
    if (mWasArmed) {
        KeFlushQueuedDpcs();
    }
}

void AdapterTimer::arm(uint32_t milliseconds) {
    mWasArmed = true;
    KeSetTimer(&mTimer, millisecondsFromNow(milliseconds), &mDpc);
}

void AdapterTimer::cancel() {
    KeCancelTimer(&mTimer);
}

void NTAPI AdapterTimer::onExpiry(KDPC* /*dpc*/, void* timer, void* /*argument1*/, void* /*argument2*/) {
    const auto* self = static_cast<AdapterTimer*>(timer);
    self->mTarget.onTimer(self->mId);
}
