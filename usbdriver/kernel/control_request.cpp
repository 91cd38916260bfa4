#include "usbdriver/kernel/control_request.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/usb_request.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// By recipient.
constexpr USHORT kClassFunctions[] = {URB_FUNCTION_CLASS_DEVICE, URB_FUNCTION_CLASS_INTERFACE,
                                      URB_FUNCTION_CLASS_ENDPOINT, URB_FUNCTION_CLASS_OTHER};
constexpr USHORT kVendorFunctions[] = {URB_FUNCTION_VENDOR_DEVICE, URB_FUNCTION_VENDOR_INTERFACE,
                                       URB_FUNCTION_VENDOR_ENDPOINT, URB_FUNCTION_VENDOR_OTHER};

// The USB stack sets both top bits of a status when the endpoint has halted.
constexpr uint32_t kHaltedBits = 0xC0000000;

// The firmware takes the re-plug request in either case.
constexpr uint8_t kReplugRequestUpperCase = 'R';

struct Outcome {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    bool stalled = false;
};

std::optional<USHORT> urbFunctionFor(const ControlRequest& request) {
    if (request.recipient > RequestRecipient::Other) {
        return std::nullopt;
    }
    const auto recipient = static_cast<size_t>(request.recipient);
    switch (request.type) {
    case RequestType::Class:
        return kClassFunctions[recipient];
    case RequestType::Vendor:
        return kVendorFunctions[recipient];
    default:
        return std::nullopt;
    }
}

_URB_CONTROL_VENDOR_OR_CLASS_REQUEST describe(USHORT function, const ControlRequest& request, void* data,
                                              uint32_t length) {
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST urb{};
    urb.Hdr.Length = sizeof urb;
    urb.Hdr.Function = function;
    urb.TransferFlags = USBD_SHORT_TRANSFER_OK;
    if (request.direction == RequestDirection::In) {
        urb.TransferFlags |= USBD_TRANSFER_DIRECTION_IN;
    }
    urb.TransferBufferLength = length;
    urb.TransferBuffer = data;
    urb.Request = request.request;
    urb.Value = request.value;
    urb.Index = request.index;
    return urb;
}

bool isReplug(const ControlRequest& request) {
    return request.type == RequestType::Vendor && request.recipient == RequestRecipient::Device &&
           request.direction == RequestDirection::Out && request.value == 0 && request.index == 0 &&
           (request.request == kReplugRequest || request.request == kReplugRequestUpperCase);
}

bool mayTalkTo(const ZkKernelDevice& device, const ControlRequest& request) {
    return !device.mbSurpriseRemoved && !device.mbRemoved &&
           (request.force || !device.m_pDevice->mbDeviceHardwareFailure);
}

NTSTATUS clearHalt(DEVICE_OBJECT* target) {
    URB urb;
    std::memset(&urb, 0, sizeof urb);
    urb.UrbHeader.Length = sizeof urb.UrbControlFeatureRequest;
    urb.UrbHeader.Function = URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE;
    return USB::sendAndWait(&urb, target);
}

Outcome attempt(DEVICE_OBJECT* target, URB& urb) {
    const NTSTATUS status = USB::sendAndWait(&urb, target);
    const USBD_STATUS usbStatus = urb.UrbHeader.Status;
    if (NT_SUCCESS(status)) {
        return {status};
    }
    // Clearing the halt makes way for the next request. It does not mend this one. A request that was cancelled because
    // the device kept silent left no halt, and a clear-feature would only wait as long again.
    const bool halted = (static_cast<uint32_t>(usbStatus) & kHaltedBits) == kHaltedBits && !hasTimedOut(status);
    if (halted && clearHalt(target) == STATUS_DEVICE_NOT_CONNECTED) {
        return {STATUS_DEVICE_NOT_CONNECTED};
    }
    return {status, usbStatus == USBD_STATUS_STALL_PID};
}

Outcome sendWithRetries(const ZkKernelDevice& device, const ControlRequest& request,
                        const _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& transfer, URB& urb) {
    const int32_t retries = std::clamp(request.retries, 1, ControlRequest::kMostRetries);
    Outcome outcome;
    for (int32_t attempts = 0; attempts <= retries && mayTalkTo(device, request); ++attempts) {
        // The USB stack rewrites the URB, its function included.
        urb.UrbControlVendorClassRequest = transfer;
        outcome = attempt(device.m_pLowerDriver, urb);
        if (NT_SUCCESS(outcome.status) || outcome.stalled || hasTimedOut(outcome.status) ||
            outcome.status == STATUS_DEVICE_NOT_CONNECTED) {
            break;
        }
    }
    // The transfer was carried out, so it is not sent again; but what came back cannot be trusted.
    if (NT_SUCCESS(outcome.status) && urb.UrbHeader.Status == USBD_STATUS_XACT_ERROR) {
        outcome.status = USBD_STATUS_XACT_ERROR;
    }
    return outcome;
}

uint32_t bytesTransferred(const URB& urb, uint32_t length) {
    const uint32_t reported = urb.UrbControlVendorClassRequest.TransferBufferLength;
    if (reported > length) {
        DbgPrint("ALERT: pUrb->UrbControlVendorClassRequest.TransferBufferLength(%d) > uLength(%d)\n", reported,
                 length);
    }
    return std::min(reported, length);
}

}  // namespace

NTSTATUS sendVendorOrClassRequest(ZkKernelDevice& device, const ControlRequest& request, void* data, uint32_t length,
                                  uint32_t* transferred) {
    if (transferred != nullptr) {
        *transferred = 0;
    }
    if (!isPassiveLevel()) {
        return STATUS_INVALID_LEVEL;
    }
    const std::optional<USHORT> function = urbFunctionFor(request);
    if (!function) {
        return STATUS_INVALID_PARAMETER;
    }
    const UrbPtr urb = allocateUrb(*function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    if (!urb) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    ZkDevice& audio = *device.m_pDevice;
    const bool isVendorProduct = audio.isVendorRequestProduct();
    const bool suspended = request.suspendStreaming && isVendorProduct && audio.suspendStreaming();

    const Outcome outcome = sendWithRetries(device, request, describe(*function, request, data, length), *urb);
    const bool succeeded = NT_SUCCESS(outcome.status);
    if (!succeeded && !outcome.stalled && isVendorProduct) {
        audio.onHardwareDeviceFailure(outcome.status);
    }
    const uint32_t moved = succeeded ? bytesTransferred(*urb, length) : 0;
    if (transferred != nullptr) {
        *transferred = moved;
    }

    // After a re-plug request the device is about to leave the bus.
    if (suspended && !(succeeded && isReplug(request))) {
        audio.resumeStream("sendVendorOrClassRequest");
    }
    return outcome.status;
}
