#include "usbdriver/descriptors/usb_interface_record.h"

#include <algorithm>
#include <memory>

namespace {

bool hasEndpointInAnySetting(const UsbInterfaceRecord& top, bool (UsbEndpointRecord::*kind)() const) {
    const auto hasEndpoint = [kind](const UsbInterfaceRecord& setting) {
        return setting.endpoints.findFirst(kind) != nullptr;
    };
    return hasEndpoint(top) || top.alternates.findFirst(hasEndpoint) != nullptr;
}

}  // namespace

void UsbInterfaceRecord::reset() {
    acDescriptors.releaseAll();
    asDescriptors.releaseAll();
    alternates.releaseAll();
    endpoints.releaseAll();
    raw.reset();
    interfaceHandle = nullptr;
    bInterfaceNumber = 0;
    bAlternateSetting = 0;
    bNumEndpoints = 0;
    bInterfaceClass = 0;
    bInterfaceSubClass = 0;
    bInterfaceProtocol = 0;
    iInterface = 0;
    passive = false;
}

UsbInterfaceRecord* UsbInterfaceRecord::getAltSetting(uint8_t number) {
    UsbInterfaceRecord* alternate = alternates.findFirst(
        [number](const UsbInterfaceRecord& setting) { return setting.bAlternateSetting == number; });
    return alternate == nullptr && number == 0 && bAlternateSetting == 0 ? this : alternate;
}

UsbEndpointRecord* UsbInterfaceRecord::findEndpoint(uint8_t address) const {
    return endpoints.findFirst(
        [address](const UsbEndpointRecord& endpoint) { return endpoint.bEndpointAddress == address; });
}

UsbEndpointRecord* UsbInterfaceRecord::findIsocInEndpoint() const {
    return endpoints.findFirst(&UsbEndpointRecord::isIsocAudioIn);
}

UsbEndpointRecord* UsbInterfaceRecord::findIsocOutEndpoint() const {
    return endpoints.findFirst(&UsbEndpointRecord::isIsocAudioOut);
}

UsbEndpointRecord* UsbInterfaceRecord::findIsocOutEndpointBySize(uint32_t minimum, uint32_t maximum) const {
    return endpoints.findFirst(
        [=](const UsbEndpointRecord& endpoint) { return endpoint.isIsocOutWithPacketSize(minimum, maximum); });
}

UsbEndpointRecord* UsbInterfaceRecord::findInterruptInEndpoint() const {
    return endpoints.findFirst(&UsbEndpointRecord::isInterruptIn);
}

UsbEndpointRecord* UsbInterfaceRecord::findInterruptOutEndpoint() const {
    return endpoints.findFirst(&UsbEndpointRecord::isInterruptOut);
}

UsbEndpointRecord* UsbInterfaceRecord::findBulkInEndpoint() const {
    return endpoints.findFirst(&UsbEndpointRecord::isBulkIn);
}

UsbEndpointRecord* UsbInterfaceRecord::findBulkOutEndpoint() const {
    return endpoints.findFirst(&UsbEndpointRecord::isBulkOut);
}

UsbInterfaceRecord* UsbInterfaceRecord::findFormatAltSetting(uint32_t rate, uint32_t channels, uint32_t bits,
                                                             DeviceId id) {
    if (!isAudioStreaming()) {
        return nullptr;
    }
    const auto offersIt = [=](const UsbInterfaceRecord& setting) {
        return setting.offersFormat(rate, channels, bits, id);
    };
    return offersIt(*this) ? this : alternates.findFirst(offersIt);
}

bool UsbInterfaceRecord::offersFormat(uint32_t rate, uint32_t channels, uint32_t bits, DeviceId id) const {
    const auto matches = [=](const UsbAudioStreamingDescriptorRecord& record) {
        if (!record.isFormatTypeI() || record.channels() != channels || record.bitResolution() != bits) {
            return false;
        }
        FormatSummary format;
        record.summarize(format, id);
        return format.offersRate(rate, /*listedRatesOnly=*/false);
    };
    return asDescriptors.findFirst(matches) != nullptr;
}

bool UsbInterfaceRecord::offersRate(uint32_t rate, DeviceId id) const {
    if (!isAudioStreaming()) {
        return false;
    }
    const auto settingOffersIt = [=](const UsbInterfaceRecord& setting) {
        return setting.asDescriptors.findFirst([=](const UsbAudioStreamingDescriptorRecord& record) {
            if (!record.isFormatTypeI() || record.channels() == 0) {
                return false;
            }
            FormatSummary format;
            record.summarize(format, id);
            return format.offersRate(rate, /*listedRatesOnly=*/false);
        }) != nullptr;
    };
    return settingOffersIt(*this) || alternates.findFirst(settingOffersIt) != nullptr;
}

bool UsbInterfaceRecord::isAudioControl() const {
    return bInterfaceClass == kAudioClass && bInterfaceSubClass == kAudioControlSubclass;
}

uint16_t UsbInterfaceRecord::namedClassEdition() const {
    constexpr uint8_t kSecondEditionProtocol = 0x20;
    constexpr uint8_t kThirdEditionProtocol = 0x30;
    switch (bInterfaceProtocol) {
    case kSecondEditionProtocol:
        return 0x0200;
    case kThirdEditionProtocol:
        return 0x0300;
    default:
        return 0;
    }
}

bool UsbInterfaceRecord::isAudioStreaming() const {
    return bInterfaceClass == kAudioClass && bInterfaceSubClass == kAudioStreamingSubclass;
}

bool UsbInterfaceRecord::isAudioOutput() const {
    return isAudioStreaming() && hasEndpointInAnySetting(*this, &UsbEndpointRecord::isIsocAudioOut);
}

bool UsbInterfaceRecord::isAudioInput() const {
    return isAudioStreaming() && hasEndpointInAnySetting(*this, &UsbEndpointRecord::isIsocAudioIn);
}

bool UsbInterfaceRecord::isHid() const {
    return bInterfaceClass == USB_DEVICE_CLASS_HUMAN_INTERFACE && bInterfaceSubClass == 0;
}

bool UsbInterfaceRecord::isMidiStreaming() const {
    return bInterfaceClass == kAudioClass && bInterfaceSubClass == kMidiStreamingSubclass;
}

bool UsbInterfaceRecord::isVendorSpecific() const {
    return bInterfaceClass == USB_DEVICE_CLASS_VENDOR_SPECIFIC;
}

void UsbInterfaceRecord::summarize(InterfaceSummary& summary, DeviceId id) const {
    summary.bInterfaceNumber = bInterfaceNumber;
    summary.bInterfaceSubClass = bInterfaceSubClass;
    summary.entryCount = 0;
    for (const UsbInterfaceRecord* setting : alternates) {
        AltSettingSummary entry;
        int32_t position = setting->summarizeAltSetting(entry, id);
        while (position >= 0 && summary.entryCount < InterfaceSummary::kMaxEntries) {
            summary.entries[summary.entryCount++] = entry;
            position = setting->summarizeAltSetting(entry, id, position + 1);
        }
    }
}

// A class device's feedback endpoint carries no format. At high speed its values are as long as the smallest audio
// packets, so a client that searched the table would take it for an input.
int32_t UsbInterfaceRecord::summarizeAltSetting(AltSettingSummary& summary, DeviceId id, int32_t startPosition) const {
    summary = {};
    summary.bAlternateSetting = bAlternateSetting;
    for (const UsbEndpointRecord* endpoint : endpoints) {
        if (summary.endpointCount == AltSettingSummary::kMaxEndpoints) {
            break;
        }
        if (!endpoint->followsClassRules() || !endpoint->isFeedback()) {
            endpoint->summarize(summary.endpoints[summary.endpointCount++]);
        }
    }
    for (int32_t position = startPosition; const auto* record = getStreamingDescriptor(position); ++position) {
        if (record->isFormatTypeI()) {
            record->summarize(summary.format, id);
            return position;
        }
    }
    return -1;
}

void UsbInterfaceRecord::makeAudioStreaming() {
    bInterfaceClass = kAudioClass;
    bInterfaceSubClass = kAudioStreamingSubclass;
}

UsbAudioStreamingDescriptorRecord* UsbInterfaceRecord::firstStreamingDescriptor() {
    return asDescriptors.count() > 0 ? asDescriptors.get(0) : addStreamingDescriptor();
}

UsbAudioStreamingDescriptorRecord* UsbInterfaceRecord::addStreamingDescriptor() {
    return asDescriptors.adopt(std::make_unique<UsbAudioStreamingDescriptorRecord>());
}
