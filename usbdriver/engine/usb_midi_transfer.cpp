/*
 * Prepares one reusable bulk request, whose URB and nine-byte packet serve either direction.
 */
#include "usbdriver/engine/usb_midi_transfer.h"

#include <algorithm>

#include "usbdriver/engine/bulk_transfer.h"

void USBMidiTransfer::allocate(USBMidiPort& owner, CCHAR irpStackSize) {
    if (mIrp == nullptr) {
        mOwner = &owner;
        mIrp = allocateIrp(irpStackSize);
        mData.fill(kNoMidiByte);
    }
}

bool USBMidiTransfer::tryAcquire() {
    // The exchange tests and claims in one step, so of two callers racing for an idle transfer
    // just one gets it.
    if (mIrp == nullptr || mBusy.exchange(true)) {
        return false;
    }
    std::ranges::fill(packet(), kNoMidiByte);
    return true;
}

void USBMidiTransfer::cancel() {
    if (mBusy) {
        cancelBulkTransfer(mIrp.get(), WaitId::CancelMidiRequest);
    }
}

IRP* USBMidiTransfer::buildOut(const UsbEndpointRecord& pipe) {
    buildBulkTransfer(mIrp.get(), mUrb, pipe.pipeHandle, USBD_TRANSFER_DIRECTION_OUT, packet());
    return mIrp.get();
}

IRP* USBMidiTransfer::buildIn(const UsbEndpointRecord& pipe) {
    // The flag lets a read that ends with fewer than nine bytes count as a success.
    buildBulkTransfer(mIrp.get(), mUrb, pipe.pipeHandle, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, packet());
    return mIrp.get();
}
