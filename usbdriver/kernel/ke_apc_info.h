// One way of waking one thread of a client, without a pending request: a user APC, or an event for a 32-bit process,
// which the driver's APCs cannot reach. Each KeFile has two. Registering and unregistering happen at PASSIVE_LEVEL
// under the dispatch lock; a trigger may come from anywhere, up to DISPATCH_LEVEL, at the same time.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "shared/io_control.h"
#include "shared/kernel/usage_gate.h"

class KeAPCData;

class KeAPC_Info {
public:
    KeAPC_Info() = default;
    KeAPC_Info(const KeAPC_Info&) = delete;
    KeAPC_Info& operator=(const KeAPC_Info&) = delete;

    // Runs in the client's process. A null or empty record unregisters, and one that finds a registration in place is
    // ignored. After a failure nothing is registered.
    NTSTATUS registerAPC(const ApcRegistration* record, bool raisePriority);
    // An APC that the thread has not yet taken is withdrawn, and the client's routine is not called for it.
    void unregister();

    // Does nothing while the previous APC is undelivered: the client catches up from what it finds in shared memory.
    void trigger(bool verbose = false);

private:
    NTSTATUS referenceThread(uint64_t handle, bool raisePriority);
    NTSTATUS referenceEvent(uint64_t handle);
    NTSTATUS createApc(uint64_t routine);

    void* mContext = nullptr;
    PKTHREAD mThread = nullptr;
    KeAPCData* mAPC = nullptr;
    KEVENT* mWow64Event = nullptr;
    bool mRaisedPriority = false;
    // Given back when the registration ends.
    KPRIORITY mPriorityBefore = 0;
    // Open while the members above make up a whole registration.
    UsageGate mTriggerGate;
};
