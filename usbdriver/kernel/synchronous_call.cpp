#include "usbdriver/kernel/synchronous_call.h"

#include "shared/kernel/irp.h"

namespace {

NTSTATUS NTAPI signalAndKeep(DEVICE_OBJECT* /*deviceObject*/, IRP* /*irp*/, void* event) {
    KeSetEvent(static_cast<KEVENT*>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS callAndWait(DEVICE_OBJECT* target, IRP* irp, int32_t timeoutMs) {
    KEVENT completed;
    KeInitializeEvent(&completed, NotificationEvent, FALSE);
    setCompletionRoutine(irp, signalAndKeep, &completed);

    // The completion routine keeps the request, so it is still there to cancel even if it completes just now.
    if (IoCallDriver(target, irp) == STATUS_PENDING &&
        KeWaitForEvent(&completed, timeoutMs, WaitId::SynchronousRequest) == STATUS_TIMEOUT) {
        IoCancelIrp(irp);
        KeWaitForEvent(&completed, kWaitForever, WaitId::SynchronousRequest);
    }
    return irp->IoStatus.Status;
}

NTSTATUS forwardAndWait(DEVICE_OBJECT* target, IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    return callAndWait(target, irp);
}
