/*
 * Sends an IRP to the next driver and blocks until it has completed. The PendingCall constructor
 * installs signalAndKeep and sends; wait() sleeps on the event only if the driver answered
 * STATUS_PENDING, then reads the status from the IRP.
 */
#include "usbdriver/kernel/synchronous_call.h"

#include "shared/kernel/irp.h"

namespace {

NTSTATUS NTAPI signalAndKeep(DEVICE_OBJECT* /*deviceObject*/, IRP* /*irp*/, void* event) {
    KeSetEvent(static_cast<KEVENT*>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

PendingCall::PendingCall(DEVICE_OBJECT* target, IRP* irp) : mIrp(irp) {
    KeInitializeEvent(&mCompleted, NotificationEvent, FALSE);
    // Has to precede IoCallDriver, which may complete the request before it returns.
    setCompletionRoutine(irp, signalAndKeep, &mCompleted);
    mPending = IoCallDriver(target, irp) == STATUS_PENDING;
}

// The completion routine keeps the request, so it is still there to cancel even if it completes just now.
NTSTATUS PendingCall::wait(int32_t timeoutMs) {
    if (mPending && KeWaitForEvent(&mCompleted, timeoutMs, WaitId::SynchronousRequest) == STATUS_TIMEOUT) {
        IoCancelIrp(mIrp);
        // Cancelling only asks. The driver still uses the IRP, and the event lives in this object,
        // so this second wait has no limit.
        KeWaitForEvent(&mCompleted, kWaitForever, WaitId::SynchronousRequest);
    }
    // Lets a later wait(), such as the destructor's, return at once.
    mPending = false;
    return mIrp->IoStatus.Status;
}

NTSTATUS callAndWait(DEVICE_OBJECT* target, IRP* irp, int32_t timeoutMs) {
    return PendingCall(target, irp).wait(timeoutMs);
}

NTSTATUS forwardAndWait(DEVICE_OBJECT* target, IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    return callAndWait(target, irp);
}
