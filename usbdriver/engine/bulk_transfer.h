// What the requests on bulk and interrupt pipes have in common, whether they carry audio or MIDI. Each has one IRP that
// it uses over and over.
#pragma once

#include <cstdint>
#include <span>

#include "platform/kernel.h"
#include "usbdriver/kernel/usb_request.h"
#include "usbdriver/kernel/wait.h"

// Up to DISPATCH_LEVEL, while the IRP is not in flight.
inline void buildBulkTransfer(IRP* irp, _URB_BULK_OR_INTERRUPT_TRANSFER& urb, USBD_PIPE_HANDLE pipe, ULONG flags,
                              std::span<uint8_t> data) {
    urb = {};
    urb.Hdr.Length = sizeof(urb);
    urb.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb.PipeHandle = pipe;
    urb.TransferFlags = flags;
    urb.TransferBuffer = data.data();
    urb.TransferBufferLength = static_cast<ULONG>(data.size());
    IoReuseIrp(irp, STATUS_SUCCESS);
    setUrbRequest(irp, reinterpret_cast<URB*>(&urb));
}

// A request that can no longer be cancelled is on its way back, and gets a moment to arrive.
inline void cancelBulkTransfer(IRP* irp, WaitId waiter) {
    constexpr int32_t kArrivalMs = 10;
    if (IoCancelIrp(irp) == FALSE) {
        sleepMilliseconds(kArrivalMs, waiter);
    }
}

// Whether a request ended because we stopped it or the device left, and so says nothing about the pipe.
inline bool wasAbandoned(const IRP& irp) {
    return irp.Cancel != FALSE || irp.IoStatus.Status == STATUS_CANCELLED ||
           irp.IoStatus.Status == STATUS_DEVICE_NOT_CONNECTED;
}
