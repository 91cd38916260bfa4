// The sampling-frequency control of the USB Audio class: at the endpoint in version 1.0, at a clock source in 2.0.
#include "usbdriver/descriptors/usb_endpoint_record.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/control_request.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// Three bytes carry rates up to 16777215. They are the low bytes of a little-endian uint32_t, so a
// read leaves the top byte as the caller set it.
constexpr uint32_t kEndpointRateBytes = 3;
constexpr uint32_t kClockSourceRateBytes = 4;

// These take no sampling-frequency request.
constexpr DeviceId kFixedRateProducts[] = {{0x1604, 0x8006}, {0x0C45, 0x17EF}, {0x0C45, 0x17FD},
                                           {0x0C45, 0x167F}, {0x0A92, 0x00B1}, {0x0CCD, 0x0028}};

// These refuse the request until they are ready for it.
constexpr DeviceId kSlowRateProducts[] = {{0x0499, 0x1004}, {0x0499, 0x100A}, {0x0499, 0x100B}};
constexpr int32_t kSlowRateSends = 302;

// Some firmware answers these rates without their third byte.
constexpr uint32_t kRatesAnsweredShort[] = {88200, 96000};
// Without its third byte 88200 (0x15888) arrives as 22664 (0x5888), and 96000 (0x17700) as 30464
// (0x7700).
constexpr uint32_t kTwoLowBytes = 0xFFFF;

// The second pipe counts only when the first is null. The chosen one must have a handle, otherwise
// the answer is null and the callers send nothing.
const UsbEndpointRecord* chooseOpenPipe(const UsbEndpointRecord* first, const UsbEndpointRecord* second) {
    const UsbEndpointRecord* pipe = first != nullptr ? first : second;
    return pipe != nullptr && pipe->pipeHandle != nullptr ? pipe : nullptr;
}

// Serves both directions through the same variable: a read fills `rate`, a write sends it. The
// request starts out in the endpoint form and is redirected if the profile names a clock source.
NTSTATUS exchangeRate(ZkKernelDevice& device, RequestDirection direction, const UsbEndpointRecord& pipe,
                      const DeviceSpecific& profile, uint32_t& rate) {
    const bool isRead = direction == RequestDirection::In;
    ControlRequest request{.direction = direction,
                           .type = RequestType::Class,
                           .recipient = RequestRecipient::Endpoint,
                           .request = isRead ? kGetCur : kSetCur,
                           .value = kSamplingFrequencyControl,
                           .index = pipe.bEndpointAddress};
    // An ID of 0 means that there is no clock source, so the endpoint itself is asked, with three
    // bytes.
    if (profile.mClockSourceId == 0) {
        return sendVendorOrClassRequest(device, request, &rate, kEndpointRateBytes);
    }

    request.recipient = RequestRecipient::Interface;
    // The entity's ID belongs in the high byte and the interface number, here 0, in the low one:
    // ID 0x29 gives 0x2900.
    request.index = static_cast<uint16_t>(profile.mClockSourceId << 8);
    DbgPrint(isRead ? "calling xmos get frequency\n" : "calling xmos set frequency\n");
    const NTSTATUS status = sendVendorOrClassRequest(device, request, &rate, kClockSourceRateBytes);
    DbgPrint(isRead ? "...xmos get frequency returns:%08X\n" : "...xmos set frequency returns:%08X\n", status);
    return status;
}

}  // namespace

// Folds every failure into 0, including the lack of an open pipe. A caller that needs the reason
// uses readSamplingFrequency.
uint32_t ZkKernelDevice::getSamplingFrequency(const UsbEndpointRecord* first, const UsbEndpointRecord* second,
                                              const DeviceSpecific& profile) {
    uint32_t rate = 0;
    return NT_SUCCESS(readSamplingFrequency(first, second, profile, rate)) ? rate : 0;
}

NTSTATUS ZkKernelDevice::readSamplingFrequency(const UsbEndpointRecord* first, const UsbEndpointRecord* second,
                                               const DeviceSpecific& profile, uint32_t& rate) {
    // Needed for the three-byte read as well, which does not write the top byte.
    rate = 0;
    const UsbEndpointRecord* pipe = chooseOpenPipe(first, second);
    if (pipe == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    const NTSTATUS status = exchangeRate(*this, RequestDirection::In, *pipe, profile, rate);
    if (!NT_SUCCESS(status)) {
        // A failed transfer may have left some bytes behind, so the result is cleared again.
        rate = 0;
        return status;
    }
    // Only an exact match is widened. A rate such as 48000 fits in two bytes and passes unchanged.
    for (const uint32_t wholeRate : kRatesAnsweredShort) {
        if (rate == (wholeRate & kTwoLowBytes)) {
            rate = wholeRate;
            break;
        }
    }
    return status;
}

bool ZkKernelDevice::setSamplingFrequency(const UsbEndpointRecord* first, const UsbEndpointRecord* second,
                                          uint32_t rate, const DeviceSpecific& profile) {
    const UsbEndpointRecord* pipe = chooseOpenPipe(first, second);
    if (pipe == nullptr) {
        return false;
    }
    const DeviceId product = m_pDevice->deviceId();
    // Reports success with nothing sent, but only after the check for an open pipe.
    if (product.isOneOf(kFixedRateProducts)) {
        return true;
    }
    // The slow products get up to 302 sends with no pause in between, the others a single one. The
    // first success ends the loop, and so does a time-out, which would otherwise be waited out
    // again on each further send.
    for (int32_t sends = product.isOneOf(kSlowRateProducts) ? kSlowRateSends : 1; sends > 0; --sends) {
        const NTSTATUS status = exchangeRate(*this, RequestDirection::Out, *pipe, profile, rate);
        if (NT_SUCCESS(status)) {
            return true;
        }
        // Not ready is a refusal; a device that keeps silent will not become ready.
        if (hasTimedOut(status)) {
            return false;
        }
    }
    return false;
}
