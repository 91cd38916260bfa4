// Writes a layout out as the descriptors of USB 2.0 and of the USB Audio class 1.0, or 2.0 where a setting says so.
#include <string>

#include "simulator/devices/layout.h"
#include "simulator/devices/mixer.h"

namespace sim {
namespace {

constexpr uint8_t kHidDescriptor = 0x21;
constexpr uint8_t kClassInterfaceDescriptor = 0x24;
constexpr uint8_t kClassEndpointDescriptor = 0x25;
constexpr uint8_t kAudioClass = 1;
constexpr uint8_t kHidClass = 3;
constexpr uint8_t kVendorClass = 0xFF;

// One descriptor, field by field. It keeps its own length up to date.
class Descriptor {
public:
    // The length starts at 2, for itself and the type, so a descriptor without fields is already
    // complete.
    explicit Descriptor(uint8_t type) : mBytes{2, type} {}

    // Sizes and sums can be passed without a cast, but bits above the field's width are dropped,
    // so the value has to fit: u8(300) would write 44.
    Descriptor& u8(size_t value) { return field(value, 1); }
    Descriptor& u16(size_t value) { return field(value, 2); }
    Descriptor& u24(size_t value) { return field(value, 3); }

    const Bytes& bytes() const { return mBytes; }
    void appendTo(Bytes& set) const { set.insert(set.end(), mBytes.begin(), mBytes.end()); }

private:
    // The low byte goes first, as USB wants: u24(48000), which is 0xBB80, adds 80 BB 00. The
    // length is rewritten after each field, so the bytes can be copied out at any point of a
    // chain. It is a single byte, so a descriptor must stay within 255 bytes.
    Descriptor& field(size_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) {
            mBytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        mBytes[0] = static_cast<uint8_t>(mBytes.size());
        return *this;
    }

    Bytes mBytes;
};

Descriptor classDescriptor(uint8_t subtype) {
    return Descriptor(kClassInterfaceDescriptor).u8(subtype);
}

std::pair<uint8_t, uint8_t> classAndSubclass(InterfaceKind kind) {
    switch (kind) {
    case InterfaceKind::AudioControl:
        return {kAudioClass, 1};
    case InterfaceKind::AudioStreaming:
        return {kAudioClass, 2};
    case InterfaceKind::MidiStreaming:
        return {kAudioClass, 3};
    case InterfaceKind::Hid:
        return {kHidClass, 0};
    case InterfaceKind::Vendor:
        break;
    }
    return {kVendorClass, 0};
}

// What a streaming setting's general and format descriptors say in both editions of the class.
constexpr uint8_t kGeneralSubtype = 1;
constexpr uint8_t kFormatTypeSubtype = 2;
constexpr uint8_t kTerminalLink = 1;
constexpr uint8_t kTypeI = 1;

// Adds a general descriptor of 7 bytes and a format descriptor of 8 bytes plus 3 for each rate, so
// a format with two rates takes 7 + 14.
void appendFormat(Bytes& set, const Format& format) {
    constexpr uint8_t kPcm = 1;
    classDescriptor(kGeneralSubtype).u8(kTerminalLink).u8(0).u16(kPcm).appendTo(set);
    Descriptor type = classDescriptor(kFormatTypeSubtype).u8(kTypeI).u8(format.channels).u8(wireBytesFor(format.bits));
    // A count of 0 tells the host that the rates are bounds and not a list, so a range must hold
    // its lowest and its highest rate, in that order.
    type.u8(format.bits).u8(format.isRange ? 0 : format.rates.size());
    for (const uint32_t rate : format.rates) {
        type.u24(rate);
    }
    type.appendTo(set);
}

// The second edition's general descriptor names the formats as a bit map, and its Type I format gives no rates: the
// host asks the clock for those.
void appendSecondEditionFormat(Bytes& set, const Format& format) {
    constexpr uint16_t kPcm = 1;
    constexpr uint16_t kFrontLeftAndRight = 3;
    // The bit maps of formats and of channel positions are four bytes wide, and go in as two
    // halves with the low one first.
    Descriptor general = classDescriptor(kGeneralSubtype).u8(kTerminalLink).u8(0).u8(kTypeI).u16(kPcm).u16(0);
    // Front left and front right are bits 0 and 1, hence 3. With another number of channels the
    // map is 0, which assigns no positions.
    general.u8(format.channels).u16(format.channels == 2 ? kFrontLeftAndRight : 0).u16(0).u8(0).appendTo(set);
    classDescriptor(kFormatTypeSubtype).u8(kTypeI).u8(wireBytesFor(format.bits)).u8(format.bits).appendTo(set);
}

// What the host sends enters at embedded jack 1 and leaves at external jack 4, whose source is 1.
// What arrives at external jack 2 reaches the host through embedded jack 3, whose source is 2.
// appendEndpoint ties the endpoints to jacks 1 and 3, so the numbers must change in both places
// together.
void appendMidiJacks(Bytes& set) {
    constexpr uint8_t kHeader = 1;
    constexpr uint8_t kInJack = 2;
    constexpr uint8_t kOutJack = 3;
    constexpr uint8_t kEmbedded = 1;
    constexpr uint8_t kExternal = 2;
    // Counts the header's 7 bytes, two IN jacks of 6, two OUT jacks of 9, and the two endpoints of
    // 9 + 5 bytes that appendEndpoint adds later: 7 + 12 + 18 + 28 = 65. A change to the jacks or
    // to the endpoints has to be carried over here.
    constexpr uint16_t kLengthWithEndpoints = 65;
    classDescriptor(kHeader).u16(0x0100).u16(kLengthWithEndpoints).appendTo(set);
    classDescriptor(kInJack).u8(kEmbedded).u8(1).u8(0).appendTo(set);
    classDescriptor(kInJack).u8(kExternal).u8(2).u8(0).appendTo(set);
    classDescriptor(kOutJack).u8(kEmbedded).u8(3).u8(1).u8(2).u8(1).u8(0).appendTo(set);
    classDescriptor(kOutJack).u8(kExternal).u8(4).u8(1).u8(1).u8(1).u8(0).appendTo(set);
}

// The units take their signal from terminal 1, whose descriptor is left out: the host follows no path through them.
Bytes unitDescriptors(const MixerUnits& units) {
    constexpr uint8_t kSelectorUnit = 5;
    constexpr uint8_t kFeatureUnit = 6;
    constexpr uint8_t kSource = 1;
    constexpr uint8_t kControlSize = 2;
    constexpr uint8_t kControls[] = {Mixer::kMute, Mixer::kVolume, Mixer::kAutomaticGain, Mixer::kLoudness};
    Bytes set;
    for (const FeatureUnit& unit : units.features) {
        Descriptor feature = classDescriptor(kFeatureUnit).u8(unit.id).u8(kSource).u8(kControlSize);
        // Channel 0 is the master, so the loop includes its upper bound: a unit of two channels
        // gets three masks and a descriptor of 13 bytes.
        for (uint8_t channel = 0; channel <= unit.channels(); ++channel) {
            // Bit n - 1 stands for the control whose selector is n.
            uint16_t bits = 0;
            for (const uint8_t control : kControls) {
                // Takes this channel's bit out of the control's channel mask. A control with
                // selector 10 would land on bit 9, which one byte could not hold.
                bits |= (unit.channelsWith(control) >> channel & 1) << (control - 1);
            }
            feature.u16(bits);
        }
        feature.u8(0).appendTo(set);
    }
    for (const SelectorUnit& unit : units.selectors) {
        Descriptor selector = classDescriptor(kSelectorUnit).u8(unit.id).u8(unit.inputs);
        // The count before this promises one source for each input, so the byte is repeated
        // although the terminal is the same.
        for (uint8_t input = 0; input < unit.inputs; ++input) {
            selector.u8(kSource);
        }
        selector.u8(0).appendTo(set);
    }
    return set;
}

void appendClassDescriptors(Bytes& set, const Setting& setting, size_t interfaceNumber, const MixerUnits& units) {
    constexpr uint8_t kControlHeader = 1;
    constexpr uint16_t kControlHeaderLength = 9;
    constexpr uint8_t kReportDescriptor = 0x22;
    constexpr uint16_t kReportLength = 32;
    constexpr uint8_t kSpeaker = 1;
    if (setting.kind == InterfaceKind::AudioControl && setting.secondEdition) {
        // No units follow this header, so the total is its own 9 bytes.
        classDescriptor(kControlHeader).u16(0x0200).u8(kSpeaker).u16(kControlHeaderLength).u8(0).appendTo(set);
    } else if (setting.kind == InterfaceKind::AudioControl) {
        // The units are built first, because the header that goes before them gives the length of
        // both together: with a single feature unit of 13 bytes it says 22.
        const Bytes unitSet = unitDescriptors(units);
        classDescriptor(kControlHeader)
            .u16(0x0100)
            .u16(kControlHeaderLength + unitSet.size())
            .u8(1)
            .u8(interfaceNumber + 1)
            .appendTo(set);
        set.insert(set.end(), unitSet.begin(), unitSet.end());
    } else if (setting.kind == InterfaceKind::MidiStreaming) {
        appendMidiJacks(set);
    } else if (setting.kind == InterfaceKind::Hid) {
        Descriptor(kHidDescriptor).u16(0x0110).u8(0).u8(1).u8(kReportDescriptor).u16(kReportLength).appendTo(set);
    }
    // These are the formats that the setting claims, which can differ from those it carries.
    // Without claims there are no format descriptors, but the endpoints are still written.
    for (const Format& format : setting.described) {
        if (setting.secondEdition) {
            appendSecondEditionFormat(set, format);
        } else {
            appendFormat(set, format);
        }
    }
}

// Above 1,024 bytes a microframe's data is split into two or three transactions of equal size.
uint32_t packetSizeField(uint32_t packetSize) {
    constexpr uint32_t kLargestTransaction = 1024;
    constexpr uint32_t kTransactionsShift = 11;
    // Both divisions round up: 1024 bytes are one transaction and give 1024, while 1025 bytes are
    // two of 513 and give 1 << 11 | 513 = 2561. The size must be at least 1, since the second
    // division is by the number of transactions.
    const uint32_t transactions = (packetSize + kLargestTransaction - 1) / kLargestTransaction;
    return (transactions - 1) << kTransactionsShift | (packetSize + transactions - 1) / transactions;
}

// Bits 0 and 1 hold the transfer type, 2 and 3 the synchronisation, 4 and 5 the usage. The
// enumerators go in unchanged, so they have to keep USB's own numbers, by which an asynchronous
// isochronous data endpoint is 0x05 and a feedback endpoint without synchronisation is 0x11.
uint8_t attributesOf(const Endpoint& endpoint) {
    constexpr uint8_t kSynchronisationShift = 2;
    constexpr uint8_t kFeedbackUsage = 0x10;
    const uint8_t usage = endpoint.role == EndpointRole::Feedback ? kFeedbackUsage : 0;
    return static_cast<uint8_t>(endpoint.type) |
           static_cast<uint8_t>(static_cast<uint8_t>(endpoint.synchronisation) << kSynchronisationShift) | usage;
}

// The first edition's audio endpoints have the two bytes more; a feedback endpoint has no class-specific descriptor.
// The second edition's have a standard descriptor, and rate controls of the clock's.
void appendEndpoint(Bytes& set, const Endpoint& endpoint, InterfaceKind kind, bool secondEdition) {
    constexpr uint8_t kGeneral = 1;
    constexpr uint8_t kSamplingFrequencyControl = 1;
    Descriptor standard(kEndpointDescriptor);
    standard.u8(endpoint.address).u8(attributesOf(endpoint));
    standard.u16(packetSizeField(endpoint.packetSize)).u8(endpoint.interval);
    // Vendor and HID endpoints end here, with the plain 7 bytes.
    if (kind != InterfaceKind::AudioStreaming && kind != InterfaceKind::MidiStreaming) {
        standard.appendTo(set);
        return;
    }
    if (secondEdition) {
        standard.appendTo(set);
        Descriptor(kClassEndpointDescriptor).u8(kGeneral).u8(0).u8(0).u8(0).u16(0).appendTo(set);
        return;
    }
    standard.u8(endpoint.refresh).u8(endpoint.synchAddress).appendTo(set);
    if (endpoint.role == EndpointRole::Feedback) {
        return;
    }
    Descriptor specific = Descriptor(kClassEndpointDescriptor).u8(kGeneral);
    if (kind == InterfaceKind::AudioStreaming) {
        specific.u8(endpoint.rateControl ? kSamplingFrequencyControl : 0).u8(0).u16(0);
    } else {
        const uint8_t embeddedJack = endpoint.address == kMidiOutEndpoint ? 1 : 3;
        specific.u8(1).u8(embeddedJack);
    }
    specific.appendTo(set);
}

// The order matters, because class and endpoint descriptors do not say which setting they belong
// to: the host assigns them to the interface descriptor before them. The header's number of
// endpoints leaves out the class-specific endpoint descriptors.
void appendSetting(Bytes& set, const Setting& setting, size_t interfaceNumber, size_t settingNumber,
                   const MixerUnits& units) {
    constexpr uint8_t kSecondEditionProtocol = 0x20;
    const auto [interfaceClass, subclass] = classAndSubclass(setting.kind);
    Descriptor header(kInterfaceDescriptor);
    header.u8(interfaceNumber).u8(settingNumber).u8(setting.endpoints.size());
    header.u8(interfaceClass).u8(subclass).u8(setting.secondEdition ? kSecondEditionProtocol : 0).u8(0).appendTo(set);
    appendClassDescriptors(set, setting, interfaceNumber, units);
    for (const Endpoint& endpoint : setting.endpoints) {
        appendEndpoint(set, endpoint, setting.kind, setting.secondEdition);
    }
}

// Positions become numbers: an interface's place in the configuration is its interface number, and
// a setting's place in the interface is its alternate setting. The body is built first because the
// header gives the length of the whole set.
Bytes configurationDescriptor(const Configuration& configuration, size_t value, const MixerUnits& units) {
    constexpr size_t kHeaderLength = 9;
    constexpr uint8_t kBusPowered = 0x80;
    // In steps of 2 mA, so 250 is 500 mA.
    constexpr uint8_t kHalfAnAmpere = 250;
    Bytes body;
    for (size_t number = 0; number < configuration.size(); ++number) {
        for (size_t setting = 0; setting < configuration[number].size(); ++setting) {
            appendSetting(body, configuration[number][setting], number, setting, units);
        }
    }
    Descriptor header(kConfigurationDescriptor);
    header.u16(kHeaderLength + body.size()).u8(configuration.size()).u8(value).u8(0).u8(kBusPowered).u8(kHalfAnAmpere);
    Bytes set = header.bytes();
    set.insert(set.end(), body.begin(), body.end());
    return set;
}

Bytes deviceDescriptor(const Product& product) {
    constexpr uint8_t kControlPacketSize = 64;
    // These are positions in the list of strings that descriptorsOf fills, where 0 is taken by the
    // language table.
    constexpr uint8_t kVendorString = 1;
    constexpr uint8_t kProductString = 2;
    Descriptor device(kDeviceDescriptor);
    // Class 0 leaves it to the interfaces to name their own classes.
    device.u16(0x0200).u8(product.family == Family::AudioClass ? 0 : kVendorClass).u8(0).u8(0).u8(kControlPacketSize);
    device.u16(product.id.vendor).u16(product.id.product).u16(0x0100);
    return device.u8(kVendorString).u8(kProductString).u8(0).u8(product.configurations.size()).bytes();
}

// A char becomes one UTF-16 unit, which is right for ASCII. The cast keeps a negative char from
// spreading its sign into the upper byte. The one-byte length leaves room for 126 characters.
Bytes stringDescriptor(const std::string& text) {
    Descriptor string(kStringDescriptor);
    for (const char character : text) {
        string.u16(static_cast<uint8_t>(character));
    }
    return string.bytes();
}

}  // namespace

Descriptors descriptorsOf(const Product& product, Speed speed) {
    constexpr uint16_t kEnglish = 0x0409;
    Descriptors descriptors;
    descriptors.device = deviceDescriptor(product);
    for (const Configuration& configuration : layoutOf(product, speed)) {
        // Configurations are numbered from 1, since a host selects 0 to leave the device
        // unconfigured. The size is read before the push, so the first one gets 0 + 1.
        const size_t value = descriptors.configurations.size() + 1;
        descriptors.configurations.push_back(configurationDescriptor(configuration, value, mixerUnitsOf(product.id)));
    }
    descriptors.strings = {Descriptor(kStringDescriptor).u16(kEnglish).bytes(), stringDescriptor("Simulated"),
                           stringDescriptor("Audio " + toString(product.id))};
    return descriptors;
}

}  // namespace sim
