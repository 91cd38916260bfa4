/*
 * Reads endpoint descriptors and tells what each endpoint is for. parseUsbEndpoint fills the
 * fields first, because the interval check at its end already asks the record whether it carries
 * audio. That answer depends on the owning setting: under class rules direction, transfer type and
 * feedback role decide, otherwise packet size does too. The feedback tests look through the
 * setting's endpoints, so they see only those already in its list. The pipe methods serve
 * abortAndResetPipe, which calls them in the order abort, pause, reset.
 */
#include "usbdriver/descriptors/usb_endpoint_record.h"

#include <algorithm>

#include "shared/product_lists.h"
#include "usbdriver/descriptors/usb_interface_record.h"
#include "usbdriver/kernel/usb_request.h"
#include "usbdriver/kernel/wait.h"

namespace {

constexpr size_t kStandardEndpointSize = 7;
constexpr size_t kAudioEndpointSize = 9;

constexpr uint8_t kEndpointNumberMask = 0x0F;
constexpr uint16_t kPacketSizeMask = 0x07FF;
constexpr int kTransactionsShift = 11;
constexpr int kMaxTransactions = 3;
constexpr int kSyncTypeShift = 2;
constexpr uint8_t kSyncTypeMask = 0x03;
constexpr uint8_t kControlsMask = 0x03;
constexpr uint8_t kMaxPacketsOnly = 0x80;

constexpr uint16_t kLargestNonAudioPacket = 32;

// A packet in every frame or microframe, and one per millisecond at high speed.
constexpr uint8_t kEveryInterval = 1;
constexpr uint8_t kEveryEighthMicroframe = 4;

constexpr int kUsageShift = 4;
constexpr uint8_t kUsageMask = 0x03;
constexpr uint8_t kFeedbackUsage = 1;

// The type mask drops the synchronisation and usage bits: address 0x81 with attributes 0x05 is an
// isochronous IN endpoint.
bool isIn(const UsbEndpointRecord& endpoint, uint8_t transferType) {
    return (endpoint.bEndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0 &&
           (endpoint.bmAttributes & USB_ENDPOINT_TYPE_MASK) == transferType;
}

bool isOut(const UsbEndpointRecord& endpoint, uint8_t transferType) {
    return (endpoint.bEndpointAddress & USB_ENDPOINT_DIRECTION_MASK) == 0 &&
           (endpoint.bmAttributes & USB_ENDPOINT_TYPE_MASK) == transferType;
}

void readStandardFields(UsbEndpointRecord& endpoint, const DescriptorBytes& descriptor) {
    endpoint.bEndpointAddress = descriptor.byteAt(2);
    endpoint.endpointNumber = endpoint.bEndpointAddress & kEndpointNumberMask;
    endpoint.bmAttributes = descriptor.byteAt(3);
    // Bits 2 and 3, whose values match the enum's order: attributes 0x05 give 1, Asynchronous.
    endpoint.syncType = static_cast<EndpointSyncType>(endpoint.bmAttributes >> kSyncTypeShift & kSyncTypeMask);
    endpoint.wMaxPacketSize = descriptor.wordAt(4);
    // The bits from 11 on count the extra transactions: 0x1400 gives 2 + 1 = 3, of 1024 bytes
    // each. The cap matters when higher bits are set as well.
    endpoint.transactionsPerMicroframe =
        std::min((endpoint.wMaxPacketSize >> kTransactionsShift) + 1, kMaxTransactions);
    endpoint.maxPacketSize = endpoint.wMaxPacketSize & kPacketSizeMask;
    endpoint.currentPacketSize = endpoint.maxPacketSize;
    endpoint.bInterval = descriptor.byteAt(6);
    endpoint.bRefresh = descriptor.byteAt(7);
    endpoint.bSynchAddress = descriptor.byteAt(8);
}

void readClassSpecificFields(UsbEndpointRecord& endpoint, const DescriptorBytes& descriptor) {
    constexpr size_t kSizeWithLockDelay = 7;
    const uint8_t attributes = descriptor.byteAt(3);
    endpoint.controls = attributes & kControlsMask;
    endpoint.maxPacketsOnly = (attributes & kMaxPacketsOnly) != 0;
    endpoint.bLockDelayUnits = descriptor.byteAt(4);
    // The word ends with the seventh byte, so a shorter descriptor has no lock delay.
    endpoint.wLockDelay = descriptor.bytes().size() >= kSizeWithLockDelay ? descriptor.wordAt(5) : 0;
}

}  // namespace

bool parseUsbEndpoint(UsbEndpointRecord& endpoint, ByteReader& reader) {
    const DescriptorBytes descriptor(reader);
    const size_t length = descriptor.byteAt(0);
    if ((length != kStandardEndpointSize && length != kAudioEndpointSize) ||
        !descriptor.is(DescriptorType::Endpoint, length)) {
        return false;
    }

    readStandardFields(endpoint, descriptor);
    // Only the 9-byte form looks for a class-specific descriptor; behind the 7-byte form it stays
    // unread.
    if (length == kStandardEndpointSize) {
        endpoint.maxPacketsOnly = true;
    } else if (nextDescriptorType(reader) == DescriptorType::ClassEndpoint) {
        readClassSpecificFields(endpoint, DescriptorBytes(reader));
    }

    const bool carriesAudio = endpoint.isIsocAudioIn() || endpoint.isIsocAudioOut();
    // Endpoints without audio, such as interrupt and bulk ones, pass with any interval.
    if (!carriesAudio) {
        return true;
    }
    // A class device's audio travels in every frame at full speed. At high speed the streams are laid out for a packet
    // in every microframe, and a longer interval would leave gaps.
    if (endpoint.followsClassRules()) {
        return endpoint.bInterval == kEveryInterval;
    }
    // At high speed the interval is an exponent: 4 means 2^3 = 8 microframes, which is 1 ms.
    return endpoint.bInterval == kEveryInterval || endpoint.bInterval == kEveryEighthMicroframe;
}

bool UsbEndpointRecord::followsClassRules() const {
    // An endpoint without a setting, or of a listed product, is judged by packet size instead.
    return setting != nullptr && setting->isAudioStreaming() && !isVendorRequestProduct(setting->device);
}

bool UsbEndpointRecord::isFeedback() const {
    if (!isIn(*this, USB_ENDPOINT_TYPE_ISOCHRONOUS)) {
        return false;
    }
    // Bits 4 and 5: attributes 0x11 say feedback on their own, without an output that names the
    // endpoint.
    if ((bmAttributes >> kUsageShift & kUsageMask) == kFeedbackUsage) {
        return true;
    }
    // Whole addresses are compared, direction bit included: an output with bSynchAddress 0x81
    // makes endpoint 0x81 its feedback.
    return setting != nullptr && setting->endpoints.findFirst([this](const UsbEndpointRecord& other) {
        return isOut(other, USB_ENDPOINT_TYPE_ISOCHRONOUS) && other.bSynchAddress == bEndpointAddress;
    }) != nullptr;
}

// Devices written to the first edition of the class leave the usage bits 0, so the name counts for more than the bits.
UsbEndpointRecord* UsbEndpointRecord::classFeedbackEndpoint() const {
    if (setting == nullptr || !isIsocAudioOut() || !followsClassRules() || !isAsynchronous()) {
        return nullptr;
    }
    UsbEndpointRecord* feedback = bSynchAddress != 0 ? setting->findEndpoint(bSynchAddress)
                                                     : setting->endpoints.findFirst(&UsbEndpointRecord::isFeedback);
    // A named endpoint that is missing or not isochronous IN gives null; the usage bits of the
    // others are not tried.
    return feedback != nullptr && feedback->isFeedback() ? feedback : nullptr;
}

bool UsbEndpointRecord::isIsocAudioIn() const {
    if (followsClassRules()) {
        return isIn(*this, USB_ENDPOINT_TYPE_ISOCHRONOUS) && !isFeedback();
    }
    // The limit is exclusive: 32 bytes is no audio, 33 is. Transactions per microframe do not
    // count.
    return isIn(*this, USB_ENDPOINT_TYPE_ISOCHRONOUS) && maxPacketSize > kLargestNonAudioPacket;
}

bool UsbEndpointRecord::isIsocAudioOut() const {
    if (followsClassRules()) {
        return isOut(*this, USB_ENDPOINT_TYPE_ISOCHRONOUS);
    }
    return isOut(*this, USB_ENDPOINT_TYPE_ISOCHRONOUS) && maxPacketSize > kLargestNonAudioPacket;
}

bool UsbEndpointRecord::isIsocOutWithPacketSize(uint32_t minimum, uint32_t maximum) const {
    return isOut(*this, USB_ENDPOINT_TYPE_ISOCHRONOUS) && maxPacketSize >= minimum && maxPacketSize <= maximum;
}

bool UsbEndpointRecord::isInterruptIn() const {
    return isIn(*this, USB_ENDPOINT_TYPE_INTERRUPT);
}

bool UsbEndpointRecord::isInterruptOut() const {
    return isOut(*this, USB_ENDPOINT_TYPE_INTERRUPT);
}

bool UsbEndpointRecord::isBulkIn() const {
    return isIn(*this, USB_ENDPOINT_TYPE_BULK);
}

bool UsbEndpointRecord::isBulkOut() const {
    return isOut(*this, USB_ENDPOINT_TYPE_BULK);
}

void UsbEndpointRecord::summarize(EndpointSummary& summary) const {
    summary = {.wMaxPacketSize = wMaxPacketSize, .bEndpointAddress = bEndpointAddress};
}

void UsbEndpointRecord::abortPipe(PDEVICE_OBJECT lowerDevice) const {
    // The status is dropped: abortAndResetPipe goes by whether the requests are back, and answers
    // with the reset's status.
    USB::sendPipeRequest(URB_FUNCTION_ABORT_PIPE, pipeHandle, lowerDevice);
}

void UsbEndpointRecord::pauseForAbortedRequests() {
    // One round of the wait. Rounds are counted, not time, so 1000 of them may last longer than a
    // second.
    sleepMilliseconds(kAbortedRequestsPollMs);
}

NTSTATUS UsbEndpointRecord::resetPipe(PDEVICE_OBJECT lowerDevice) const {
    // Also reached when the wait has run out, so the status can be that of a pipe with requests
    // still on it.
    return USB::sendPipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipeHandle, lowerDevice);
}
