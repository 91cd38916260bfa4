#include "usbdriver/kernel/wait.h"

#include "shared/kernel/relative_time.h"

NTSTATUS KeWaitForEvent(void* object, int32_t timeoutMs, WaitId id) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > PASSIVE_LEVEL && (timeoutMs != 0 || irql > DISPATCH_LEVEL)) {
        DbgPrint("KeWaitForEvent - invalid IRQ Level %d / timeout %d /ID %d", irql, timeoutMs,
                 static_cast<uint32_t>(id));
        return STATUS_SUCCESS;
    }
    LARGE_INTEGER relativeDueTime = millisecondsFromNow(timeoutMs);
    return KeWaitForSingleObject(object, Suspended, KernelMode, FALSE, timeoutMs < 0 ? nullptr : &relativeDueTime);
}

void sleepMilliseconds(int32_t milliseconds, WaitId id) {
    KEVENT neverSet;
    KeInitializeEvent(&neverSet, NotificationEvent, FALSE);
    KeWaitForEvent(&neverSet, milliseconds, id);
}
