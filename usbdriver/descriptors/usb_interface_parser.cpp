// The walk that turns an interface descriptor and what follows it into a UsbInterfaceRecord.
#include <memory>
#include <utility>

#include "usbdriver/descriptors/usb_interface_record.h"

namespace {

constexpr size_t kInterfaceDescriptorSize = 9;
constexpr uint32_t kInterfaceNumberOffset = 2;

template <typename Record>
void appendClassDescriptor(KernelObjectList<Record>& list, ByteReader& reader) {
    auto record = std::make_unique<Record>();
    if (record == nullptr) {
        skipDescriptor(reader);
    } else if (record->parse(reader)) {
        list.adopt(std::move(record));
    }
}

void appendAudioDescriptor(UsbInterfaceRecord& setting, ByteReader& reader) {
    if (setting.bInterfaceSubClass == kAudioControlSubclass) {
        appendClassDescriptor(setting.acDescriptors, reader);
    } else if (setting.bInterfaceSubClass == kAudioStreamingSubclass) {
        appendClassDescriptor(setting.asDescriptors, reader);
    } else {
        skipDescriptor(reader);
    }
}

bool offersAnyFormat(const UsbInterfaceRecord& setting) {
    return setting.asDescriptors.findFirst(&UsbAudioStreamingDescriptorRecord::isFormatTypeI) != nullptr;
}

// A class setting whose audio endpoint cannot be served offers nothing, rather than a format that would not stream.
// One that names a later edition of the class is left out for that, and logged then.
void leaveOutForInterval(UsbInterfaceRecord& setting, const UsbEndpointRecord& endpoint) {
    if (!offersAnyFormat(setting)) {
        return;
    }
    if (setting.namedClassEdition() == 0) {
        DbgPrint(
            "Interface %u setting %u left out: its audio endpoint %02X has bInterval %u, and class audio streams "
            "here in every frame and microframe only\n",
            setting.bInterfaceNumber, setting.bAlternateSetting, endpoint.bEndpointAddress, endpoint.bInterval);
    }
    for (UsbAudioStreamingDescriptorRecord* format : setting.asDescriptors) {
        format->clear();
    }
}

void appendEndpoint(UsbInterfaceRecord& setting, ByteReader& reader) {
    auto endpoint = std::make_unique<UsbEndpointRecord>(&setting);
    if (endpoint == nullptr) {
        UsbEndpointRecord leftOut;
        parseUsbEndpoint(leftOut, reader);
    } else if (parseUsbEndpoint(*endpoint, reader)) {
        setting.endpoints.adopt(std::move(endpoint));
    } else if (endpoint->followsClassRules() && (endpoint->isIsocAudioIn() || endpoint->isIsocAudioOut())) {
        leaveOutForInterval(setting, *endpoint);
    } else if (endpoint->isIsocAudioIn() || endpoint->isIsocAudioOut()) {
        DbgPrint("Interface %u setting %u: its audio endpoint %02X left out, with bInterval %u\n",
                 setting.bInterfaceNumber, setting.bAlternateSetting, endpoint->bEndpointAddress, endpoint->bInterval);
    }
}

// Of two settings that offer the same single rate, channels and bits, the one with the larger packets stays.
void dropSmallerDuplicate(UsbInterfaceRecord& top, UsbInterfaceRecord& added) {
    AltSettingSummary later;
    added.summarizeAltSetting(later, top.device);
    if (later.format.rateCount != 1) {
        return;
    }
    UsbInterfaceRecord* existing = top.findFormatAltSetting(later.format.rates[0], later.format.channelCount,
                                                            later.format.bitResolution, top.device);
    if (existing == nullptr || existing == &top) {
        return;
    }
    AltSettingSummary earlier;
    existing->summarizeAltSetting(earlier, top.device);
    if (earlier.format.rateCount != 1 || earlier.endpointCount != later.endpointCount) {
        return;
    }

    bool existingIsSmaller = false;
    bool addedIsSmaller = false;
    for (size_t index = 0; index < later.endpointCount; ++index) {
        existingIsSmaller |= earlier.endpoints[index].wMaxPacketSize < later.endpoints[index].wMaxPacketSize;
        addedIsSmaller |= earlier.endpoints[index].wMaxPacketSize > later.endpoints[index].wMaxPacketSize;
    }
    // Where the sizes disagree both go, so the numbers are taken first.
    const uint8_t existingNumber = existing->bAlternateSetting;
    const uint8_t addedNumber = added.bAlternateSetting;
    const auto leaveOut = [&top](UsbInterfaceRecord* smaller, uint8_t larger) {
        DbgPrint("Interface %u setting %u left out: setting %u offers the same format in larger packets\n",
                 smaller->bInterfaceNumber, smaller->bAlternateSetting, larger);
        top.alternates.removeAndRelease(smaller);
    };
    if (existingIsSmaller) {
        leaveOut(existing, addedNumber);
    }
    if (addedIsSmaller) {
        leaveOut(&added, existingNumber);
    }
}

// Only a top record takes further settings. That also holds when a device repeats setting 0, so the walk nests two deep
// at most.
bool ownsNextSetting(const UsbInterfaceRecord& setting, const ByteReader& reader) {
    return setting.parent == nullptr && setting.bAlternateSetting == 0 &&
           reader.peekByte(kInterfaceNumberOffset) == setting.bInterfaceNumber;
}

// Answers false where the setting ends.
bool parseNextDescriptor(UsbInterfaceRecord& setting, ByteReader& reader) {
    const bool hasLength = reader.peekByte(0) != 0;
    switch (hasLength ? nextDescriptorType(reader) : DescriptorType::Padding) {
    case DescriptorType::Padding:
        skipDescriptor(reader);
        return true;
    case DescriptorType::Interface:
        if (!ownsNextSetting(setting, reader)) {
            return false;
        }
        if (auto* added =
                appendUsbInterface(setting.alternates, setting.configuration, &setting, reader, setting.device)) {
            dropSmallerDuplicate(setting, *added);
        }
        return true;
    case DescriptorType::Endpoint:
        appendEndpoint(setting, reader);
        return true;
    case DescriptorType::Hid:
        appendClassDescriptor(setting.hidDescriptors, reader);
        return true;
    case DescriptorType::ClassInterface:
        appendAudioDescriptor(setting, reader);
        return true;
    default:
        skipDescriptor(reader);
        return false;
    }
}

}  // namespace

bool parseUsbInterface(UsbInterfaceRecord& setting, ByteReader& reader, DeviceId id) {
    setting.reset();
    setting.device = id;
    const std::span<const uint8_t> start = reader.unread();

    const DescriptorBytes descriptor(reader);
    if (!descriptor.is(DescriptorType::Interface, kInterfaceDescriptorSize)) {
        return false;
    }
    setting.bInterfaceNumber = descriptor.byteAt(kInterfaceNumberOffset);
    setting.bAlternateSetting = descriptor.byteAt(3);
    setting.bNumEndpoints = descriptor.byteAt(4);
    setting.bInterfaceClass = descriptor.byteAt(5);
    setting.bInterfaceSubClass = descriptor.byteAt(6);
    setting.bInterfaceProtocol = descriptor.byteAt(7);
    setting.iInterface = descriptor.byteAt(8);

    while (reader.remaining() > 0 && parseNextDescriptor(setting, reader)) {
    }
    setting.raw.assign(start.first(start.size() - reader.remaining()));
    return true;
}

UsbInterfaceRecord* appendUsbInterface(KernelObjectList<UsbInterfaceRecord>& list,
                                       UsbConfigurationRecord* configuration, UsbInterfaceRecord* parent,
                                       ByteReader& reader, DeviceId id) {
    auto setting = std::make_unique<UsbInterfaceRecord>(configuration, parent);
    if (setting == nullptr) {
        skipDescriptor(reader);
    } else if (parseUsbInterface(*setting, reader, id)) {
        return list.adopt(std::move(setting));
    }
    skipToNextInterface(reader);
    return nullptr;
}
