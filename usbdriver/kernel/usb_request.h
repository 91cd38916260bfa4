// Requests to the USB stack below the function device.
#pragma once

#include <cstddef>

#include "platform/kernel.h"
#include "shared/kernel/pool.h"

class KernelDispatchLock;

// Owns a URB in non-paged memory.
using UrbPtr = PoolPtr<URB>;

// A zeroed URB of `size` bytes with its header filled in, or null.
UrbPtr allocateUrb(USHORT function, size_t size);

// Makes the request's next stack location submit the URB. Works up to DISPATCH_LEVEL.
void setUrbRequest(IRP* irp, URB* urb);

// These wait, so they refuse to work above PASSIVE_LEVEL (STATUS_INVALID_LEVEL). All answer the request's own status.
namespace USB {

// A request that takes longer than two seconds is cancelled. The stack has let go of the URB when this returns.
NTSTATUS sendAndWait(URB* urb, DEVICE_OBJECT* target);

// The same, for a transfer that the device may hold back until the time-out: the dispatch lock goes as soon as the
// stack has the request, so that the wait keeps nobody else from the device. The lock's I/O reference goes with it, so
// the caller holds one of its own.
NTSTATUS sendAndWaitUnlocked(URB* urb, DEVICE_OBJECT* target, KernelDispatchLock& lock);

// Sends one of the requests that name nothing but a pipe, such as URB_FUNCTION_ABORT_PIPE.
NTSTATUS sendPipeRequest(USHORT function, USBD_PIPE_HANDLE pipe, DEVICE_OBJECT* target);

// Sends an IOCTL_INTERNAL_USB_* request about the hub's port and waits for as long as it takes.
NTSTATUS sendPortRequest(ULONG controlCode, void* argument, DEVICE_OBJECT* target);

}  // namespace USB
