// Calling the next driver and waiting for its answer, at PASSIVE_LEVEL. The request stays with the caller afterwards,
// to complete or to free.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "usbdriver/kernel/wait.h"

// A request that is sent at once and waited for later, so that its sender may let go of a lock in between. It must not
// move while the request is out, and its end waits for the request if nobody else did.
class PendingCall {
public:
    // The next stack location is filled in.
    PendingCall(DEVICE_OBJECT* target, IRP* irp);
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    ~PendingCall() { wait(); }

    bool isPending() const { return mPending; }

    // Answers the status that the request ended with. After the time-out it is cancelled, which only the driver that
    // allocated it may ask for.
    NTSTATUS wait(int32_t timeoutMs = kWaitForever);

private:
    IRP* mIrp;
    KEVENT mCompleted{};
    bool mPending = false;
};

// The two halves of a PendingCall at once.
NTSTATUS callAndWait(DEVICE_OBJECT* target, IRP* irp, int32_t timeoutMs = kWaitForever);

// The same for a request that came from above and goes down as it is.
NTSTATUS forwardAndWait(DEVICE_OBJECT* target, IRP* irp);
