/*
 * Turns one configuration descriptor set into a tree of interface records, and keeps a trimmed
 * copy of its bytes for the USB stack. parse builds both from the same range of received bytes, so
 * the copy can hold descriptors that the tree leaves out. leaveOutUnreadableSettings then prunes
 * the tree alone, working out from each audio control interface which class edition the streaming
 * interfaces after it follow. The find methods and summarize read whatever is left.
 */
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
        // A length of 0 counts as 1, or the walk would never end. With lengths 9, 9 and 7 in a set
        // of 22 bytes, end stops at 18, because 25 runs over.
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
    // The total that the device sent may differ from what is kept, so it is rewritten, low byte
    // first: 300 bytes become 2C 01. An empty copy has no such field.
    if (!bytes.empty()) {
        bytes[kTotalLengthOffset] = static_cast<uint8_t>(bytes.size());
        bytes[kTotalLengthOffset + 1] = static_cast<uint8_t>(bytes.size() >> 8);
    }
}

constexpr uint16_t kFirstClassEdition = 0x0100;

// An AudioControl interface that names no edition in its protocol tells it by its header's bcdADC.
uint16_t editionOfControl(const UsbInterfaceRecord& control) {
    if (const uint16_t named = control.namedClassEdition()) {
        return named;
    }
    // classRelease is 0 for anything but a header, so this finds the first header that names an
    // edition. Without one, the first edition is assumed.
    const UsbAudioControlDescriptorRecord* header = control.acDescriptors.findFirst(
        [](const UsbAudioControlDescriptorRecord& record) { return record.classRelease() != 0; });
    return header != nullptr ? header->classRelease() : kFirstClassEdition;
}

// Only the major number counts: 0x0110 passes, 0x0200 does not.
bool isFirstEdition(uint16_t release) {
    return release >> 8 == kFirstClassEdition >> 8;
}

// Skips a single association and moves the reader past it; the descriptor whose type is answered
// stays unread.
DescriptorType nextTypeAfterAssociation(ByteReader& reader) {
    if (nextDescriptorType(reader) == DescriptorType::InterfaceAssociation) {
        skipDescriptor(reader);
    }
    return nextDescriptorType(reader);
}

}  // namespace

bool UsbConfigurationRecord::parse(ByteReader& reader, DeviceId id) {
    // Comes before the checks, so a failed parse leaves an empty record and not the previous
    // configuration.
    reset();
    // Taken before the descriptor is read, so that the range starts with the configuration
    // descriptor itself.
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
    // A claimed total of 500 with 200 bytes received gives 200, and one of 4 gives the header
    // alone. The header is part of what was received, so the lower bound cannot pass the upper.
    const std::span<uint8_t> set =
        received.first(std::clamp<size_t>(descriptor.wordAt(kTotalLengthOffset), headerSize, received.size()));
    ByteReader rest(set.subspan(headerSize));
    while (nextTypeAfterAssociation(rest) == DescriptorType::Interface) {
        appendUsbInterface(interfaces, this, nullptr, rest, id);
    }
    copyForUsbStack(raw, set);
    return true;
}

bool offersAnyFormat(const UsbInterfaceRecord& setting) {
    return setting.asDescriptors.findFirst(&UsbAudioStreamingDescriptorRecord::isFormatTypeI) != nullptr;
}

// Answers whether the setting goes, and logs why. One that names no edition of its own and offers nothing has been
// logged already, if it ever offered a format.
bool isUnreadable(const UsbInterfaceRecord& setting, uint16_t functionEdition) {
    constexpr uint16_t kUndefinedTag = 0;
    constexpr uint16_t kPcmTag = 1;
    const uint16_t named = setting.namedClassEdition();
    const uint16_t edition = named != 0 ? named : functionEdition;
    if (!isFirstEdition(edition)) {
        if (named != 0 || offersAnyFormat(setting)) {
            DbgPrint("Interface %u setting %u left out: it follows USB Audio class %X.%X, and the driver 1.0\n",
                     setting.bInterfaceNumber, setting.bAlternateSetting, edition >> 8, edition >> 4 & 0xF);
        }
        return true;
    }
    // Floating-point or companded samples would be played as integers.
    const UsbAudioStreamingDescriptorRecord* general = setting.asDescriptors.findFirst(
        [](const UsbAudioStreamingDescriptorRecord& record) { return record.formatTag() != kUndefinedTag; });
    // Without a tag the samples are taken for PCM, and the setting stays.
    const uint16_t tag = general != nullptr ? general->formatTag() : kPcmTag;
    if (tag == kPcmTag) {
        return false;
    }
    if (offersAnyFormat(setting)) {
        DbgPrint(
            "Interface %u setting %u left out: its samples have the format tag %04X, and the driver streams PCM "
            "only\n",
            setting.bInterfaceNumber, setting.bAlternateSetting, tag);
    }
    return true;
}

// A streaming interface belongs to the audio function whose control interface comes before it, and so follows that
// one's edition unless it names its own.
void UsbConfigurationRecord::leaveOutUnreadableSettings() {
    // Carried from one interface to the next, so the descriptor order matters. A streaming
    // interface ahead of every control interface is judged by the first edition.
    uint16_t functionEdition = kFirstClassEdition;
    for (UsbInterfaceRecord* top : interfaces) {
        if (top->isAudioControl()) {
            functionEdition = editionOfControl(*top);
            continue;
        }
        if (!top->isAudioStreaming()) {
            continue;
        }
        // Counting down keeps the indexes still to visit valid when a setting is removed.
        for (int32_t index = top->alternates.count() - 1; index >= 0; --index) {
            UsbInterfaceRecord* setting = top->alternates.get(index);
            if (isUnreadable(*setting, functionEdition)) {
                top->alternates.removeAndRelease(setting);
            }
        }
        // Setting 0 carries no audio by the class's rules. Should it say otherwise, that is not believed either.
        const uint16_t topNamed = top->namedClassEdition();
        if (!isFirstEdition(topNamed != 0 ? topNamed : functionEdition)) {
            // The interface must stay selectable at setting 0, so the formats are cleared in place
            // and the record is kept.
            for (UsbAudioStreamingDescriptorRecord* format : top->asDescriptors) {
                format->clear();
            }
        }
    }
}

// Puts every field back to its initial value, so a field added to the class needs its line here.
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

// Searches by the number in the descriptor, which need not equal the position that getInterface
// takes.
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
    // Slots follow interface numbers, not positions, so a number without a record leaves its slot
    // zeroed.
    for (uint8_t number = 0; number < summary.interfaceCount; ++number) {
        if (const UsbInterfaceRecord* top = findInterface(number)) {
            top->summarize(summary.interfaces[number], id);
        }
    }
}
