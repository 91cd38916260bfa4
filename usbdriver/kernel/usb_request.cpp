/*
 * Builds internal device control requests for the USB stack and waits for their answers. URB, pipe
 * and port requests all end in sendInternalControl, which allocates an IRP, fills its next stack
 * location and hands it to a PendingCall. URBs get a two-second limit, port requests none.
 */
#include "usbdriver/kernel/usb_request.h"

#include "shared/kernel/irp.h"
#include "usbdriver/kernel/dispatch_lock.h"
#include "usbdriver/kernel/synchronous_call.h"

namespace {

constexpr int32_t kUrbTimeoutMs = 2000;

void setInternalControl(IRP* irp, ULONG controlCode, void* argument) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = controlCode;
    // Argument1 shares its storage with OutputBufferLength and not with IoControlCode, so both
    // settings survive.
    next->Parameters.Others.Argument1 = argument;
}

// The lock, if any, goes once the request is with the stack.
NTSTATUS sendInternalControl(ULONG controlCode, void* argument, DEVICE_OBJECT* target, int32_t timeoutMs,
                             KernelDispatchLock* lock = nullptr) {
    if (!isPassiveLevel()) {
        return STATUS_INVALID_LEVEL;
    }
    if (target == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // StackSize covers the target and the drivers below it. The sender has no location of its own,
    // which is why the next one is filled in.
    const IrpPtr irp = allocateIrp(target->StackSize);
    if (!irp) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    setInternalControl(irp.get(), controlCode, argument);
    // Declared after `irp` and so destroyed before it: the call's end waits for the request before
    // the IRP is freed.
    PendingCall call(target, irp.get());
    if (lock != nullptr) {
        // Reached only once the request was sent. After the early returns above, the caller still
        // has its lock.
        lock->unlockMutex();
    }
    return call.wait(timeoutMs);
}

}  // namespace

UrbPtr allocateUrb(USHORT function, size_t size) {
    UrbPtr urb = allocateZeroed<URB>(size);
    if (urb) {
        // The header's length is a USHORT, so `size` must not exceed 65535.
        urb->UrbHeader.Length = static_cast<USHORT>(size);
        urb->UrbHeader.Function = function;
    }
    return urb;
}

void setUrbRequest(IRP* irp, URB* urb) {
    setInternalControl(irp, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
}

namespace USB {

NTSTATUS sendAndWait(URB* urb, DEVICE_OBJECT* target) {
    if (urb == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return sendInternalControl(IOCTL_INTERNAL_USB_SUBMIT_URB, urb, target, kUrbTimeoutMs);
}

NTSTATUS sendAndWaitUnlocked(URB* urb, DEVICE_OBJECT* target, KernelDispatchLock& lock) {
    if (urb == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return sendInternalControl(IOCTL_INTERNAL_USB_SUBMIT_URB, urb, target, kUrbTimeoutMs, &lock);
}

NTSTATUS sendPipeRequest(USHORT function, USBD_PIPE_HANDLE pipe, DEVICE_OBJECT* target) {
    const UrbPtr urb = allocateUrb(function, sizeof(_URB_PIPE_REQUEST));
    if (!urb) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    urb->UrbPipeRequest.PipeHandle = pipe;
    return sendAndWait(urb.get(), target);
}

NTSTATUS sendPortRequest(ULONG controlCode, void* argument, DEVICE_OBJECT* target) {
    // Without a time-out PendingCall does not cancel the request, so this blocks until the hub's
    // driver answers.
    return sendInternalControl(controlCode, argument, target, kWaitForever);
}

}  // namespace USB
