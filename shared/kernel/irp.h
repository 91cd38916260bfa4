// Small helpers for making, completing and following I/O requests. All work at or below DISPATCH_LEVEL.
#pragma once

#include <memory>

#include "platform/kernel.h"

struct IrpDeleter {
    void operator()(IRP* irp) const { IoFreeIrp(irp); }
};

// Owns a request that the driver allocated. Its completion routine must keep it (STATUS_MORE_PROCESSING_REQUIRED).
using IrpPtr = std::unique_ptr<IRP, IrpDeleter>;

inline IrpPtr allocateIrp(CCHAR stackSize) {
    return IrpPtr(IoAllocateIrp(stackSize, FALSE));
}

// The routine is called on success, error and cancel alike.
inline void setCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, void* context) {
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
}

// Answers `status`, for the dispatch routine to return: the request itself is gone by then.
inline NTSTATUS completeIrp(IRP* irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}
