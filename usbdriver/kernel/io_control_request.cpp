#include "usbdriver/kernel/io_control_request.h"

#include <cstring>

#include "platform/guarded.h"

IoControlRequest::IoControlRequest(IRP* irp)
    : mIrp(irp), mSystemBuffer(static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer)) {
    const auto& parameters = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    mCode = parameters.IoControlCode;
    mInputLength = parameters.InputBufferLength;
    // A request without a buffer thereby fails every length rule.
    mLength = mSystemBuffer != nullptr ? parameters.OutputBufferLength : 0;
}

std::span<uint8_t> IoControlRequest::clearedBuffer() {
    return bufferClearedFrom(0);
}

std::span<uint8_t> IoControlRequest::inputBuffer() {
    return bufferClearedFrom(mInputLength);
}

NTSTATUS IoControlRequest::captureOutput(std::span<uint8_t>& captured) {
    if (mLength == 0 || mIrp->UserBuffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    captured = {mSystemBuffer, mLength};
    return guarded([this] {
        if (mIrp->RequestorMode != KernelMode) {
            ProbeForRead(mIrp->UserBuffer, mLength, 1);
        }
        std::memcpy(mSystemBuffer, mIrp->UserBuffer, mLength);
    });
}

std::span<uint8_t> IoControlRequest::bufferClearedFrom(size_t offset) {
    if (offset < mLength) {
        std::memset(mSystemBuffer + offset, 0, mLength - offset);
    }
    return {mSystemBuffer, mLength};
}
