#include "usbdriver/descriptors/usb_configuration_record.h"

#include <algorithm>
#include <span>

namespace {

constexpr size_t kConfigurationDescriptorSize = 9;
constexpr size_t kTotalLengthOffset = 2;

// The USB stack trusts every length in the set that we hand it, so a descriptor that runs over the end is cut off.
std::span<const uint8_t> wholeDescriptors(std::span<const uint8_t> set) {
    size_t end = 0;
    while (end < set.size()) {
        const size_t next = end + std::max<size_t>(set[end], 1);
        if (next > set.size()) {
            break;
        }
        end = next;
    }
    return set.first(end);
}

void copyForUsbStack(DescriptorCopy& copy, std::span<const uint8_t> set) {
    copy.assign(wholeDescriptors(set));
    const std::span<uint8_t> bytes = copy.bytes();
    if (!bytes.empty()) {
        bytes[kTotalLengthOffset] = static_cast<uint8_t>(bytes.size());
        bytes[kTotalLengthOffset + 1] = static_cast<uint8_t>(bytes.size() >> 8);
    }
}

DescriptorType nextTypeAfterAssociation(ByteReader& reader) {
    if (nextDescriptorType(reader) == DescriptorType::InterfaceAssociation) {
        skipDescriptor(reader);
    }
    return nextDescriptorType(reader);
}

}  // namespace

bool UsbConfigurationRecord::parse(ByteReader& reader, DeviceId id) {
    reset();
    const std::span<uint8_t> received = reader.unread();
    const DescriptorBytes descriptor(reader);
    if (!descriptor.is(DescriptorType::Configuration, kConfigurationDescriptorSize)) {
        return false;
    }
    bNumInterfaces = descriptor.byteAt(4);
    bConfigurationValue = descriptor.byteAt(5);
    iConfiguration = descriptor.byteAt(6);
    bmAttributes = descriptor.byteAt(7);
    bMaxPower = descriptor.byteAt(8);

    const size_t headerSize = descriptor.bytes().size();
    const std::span<uint8_t> set =
        received.first(std::clamp<size_t>(descriptor.wordAt(kTotalLengthOffset), headerSize, received.size()));
    ByteReader rest(set.subspan(headerSize));
    while (nextTypeAfterAssociation(rest) == DescriptorType::Interface) {
        appendUsbInterface(interfaces, this, nullptr, rest, id);
    }
    copyForUsbStack(raw, set);
    return true;
}

void UsbConfigurationRecord::reset() {
    interfaces.releaseAll();
    raw.reset();
    configurationHandle = nullptr;
    bNumInterfaces = 0;
    bConfigurationValue = 0;
    iConfiguration = 0;
    bmAttributes = 0;
    bMaxPower = 0;
}

UsbInterfaceRecord* UsbConfigurationRecord::findInterface(uint8_t number) const {
    return interfaces.findFirst([number](const UsbInterfaceRecord& top) { return top.bInterfaceNumber == number; });
}

UsbInterfaceRecord* UsbConfigurationRecord::findAudioControlInterface() const {
    return interfaces.findFirst(&UsbInterfaceRecord::isAudioControl);
}

UsbInterfaceRecord* UsbConfigurationRecord::findAudioInputInterface() const {
    return interfaces.findFirst(&UsbInterfaceRecord::isAudioInput);
}

UsbInterfaceRecord* UsbConfigurationRecord::findAudioOutputInterface() const {
    return interfaces.findFirst(&UsbInterfaceRecord::isAudioOutput);
}

UsbInterfaceRecord* UsbConfigurationRecord::findHidInterface() const {
    return interfaces.findFirst(&UsbInterfaceRecord::isHid);
}

UsbInterfaceRecord* UsbConfigurationRecord::findVendorSpecificInterface() const {
    return interfaces.findFirst(&UsbInterfaceRecord::isVendorSpecific);
}

UsbInterfaceRecord* UsbConfigurationRecord::findMidiStreamingInterface() const {
    return interfaces.findFirst(&UsbInterfaceRecord::isMidiStreaming);
}

UsbInterfaceRecord* UsbConfigurationRecord::findSetting(uint8_t interfaceNumber, uint8_t alternateSetting) const {
    UsbInterfaceRecord* top = findInterface(interfaceNumber);
    return top != nullptr ? top->getAltSetting(alternateSetting) : nullptr;
}

void UsbConfigurationRecord::summarize(ConfigurationSummary& summary, DeviceId id) const {
    summary.iConfiguration = iConfiguration;
    summary.bConfigurationValue = bConfigurationValue;
    summary.interfaceCount = std::min<uint8_t>(bNumInterfaces, ConfigurationSummary::kMaxInterfaces);
    for (uint8_t number = 0; number < summary.interfaceCount; ++number) {
        if (const UsbInterfaceRecord* top = findInterface(number)) {
            top->summarize(summary.interfaces[number], id);
        }
    }
}
