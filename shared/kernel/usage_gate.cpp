#include "shared/kernel/usage_gate.h"

#include "platform/kernel.h"
#include "shared/kernel/relative_time.h"

bool UsageGate::enter() {
    uint32_t state = mState;
    while ((state & kOpen) != 0) {
        if (mState.compare_exchange_weak(state, state + 1)) {
            return true;
        }
    }
    return false;
}

void UsageGate::close() {
    mState &= ~kOpen;

    // Polled, because a user that signalled an event would touch the gate after leaving it, when it may be freed.
    while ((mState & ~kOpen) != 0 && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        pauseThread(1);
    }
}
