#include "usbdriver/engine/interrupt_reads.h"

#include "usbdriver/kernel/dispatch_lock.h"
#include "usbdriver/kernel/usb_request.h"
#include "usbdriver/kernel/zk_kernel_device.h"

void InterruptReads::open(USBD_PIPE_HANDLE pipe) {
    mPipe = pipe;
    mGate.open();
}

// The stack may complete an abort before the transfers that it aborts, so the gate is what tells when they have ended.
void InterruptReads::close(DEVICE_OBJECT* stack) {
    if (!mGate.isOpen()) {
        return;
    }
    if (mGate.isInUse()) {
        USB::sendPipeRequest(URB_FUNCTION_ABORT_PIPE, mPipe, stack);
    }
    mGate.close();
    mPipe = nullptr;
}

NTSTATUS InterruptReads::read(ZkKernelDevice& device, KernelDispatchLock& lock, void* buffer, uint32_t& length) {
    // Without the lock, this is what keeps the device, and with it the gate, until the read has left.
    const IoReference hold(device);
    const UsageGate::Use use(mGate);
    if (!use) {
        length = 0;
        return STATUS_INVALID_DEVICE_STATE;
    }
    const UrbPtr urb = allocateUrb(URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
    if (urb == nullptr) {
        length = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = urb->UrbBulkOrInterruptTransfer;
    transfer.PipeHandle = mPipe;
    transfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    transfer.TransferBuffer = buffer;
    transfer.TransferBufferLength = length;
    const NTSTATUS status = USB::sendAndWaitUnlocked(urb.get(), device.m_pLowerDriver, lock);
    length = transfer.TransferBufferLength;
    return status;
}
