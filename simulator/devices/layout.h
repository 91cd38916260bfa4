// The configurations, interfaces, settings and endpoints of a product at one speed, and the descriptors that tell the
// host about them. The firmware acts on the layout; the host sees only the descriptors, which may say less or worse.
#pragma once

#include <cstdint>
#include <vector>

#include "simulator/devices/product.h"

namespace sim {

// Every product uses the same address for the same job, whatever the transfer type.
inline constexpr uint8_t kPlaybackEndpoint = 0x02;
inline constexpr uint8_t kMidiOutEndpoint = 0x04;
inline constexpr uint8_t kKeepAliveEndpoint = 0x05;
inline constexpr uint8_t kFeedbackEndpoint = 0x81;
inline constexpr uint8_t kMidiInEndpoint = 0x83;
inline constexpr uint8_t kCaptureEndpoint = 0x86;
inline constexpr uint8_t kButtonsEndpoint = 0x87;

struct Endpoint {
    uint8_t address = 0;
    TransferType type = TransferType::Bulk;
    uint32_t packetSize = 0;  // Of all transactions in a microframe together.
    uint8_t interval = 0;
};

enum class InterfaceKind : uint8_t { AudioControl, AudioStreaming, MidiStreaming, Hid, Vendor };

struct Setting {
    InterfaceKind kind = InterfaceKind::Vendor;
    std::vector<Endpoint> endpoints;
    Formats formats;                // What the endpoints carry.
    std::vector<Format> described;  // What the descriptors claim.
};

// An interface's number and a setting's number are their positions.
using Interface = std::vector<Setting>;
using Configuration = std::vector<Interface>;

std::vector<Configuration> layoutOf(const Product& product, Speed speed);

struct Descriptors {
    Bytes device;
    std::vector<Bytes> configurations;
    std::vector<Bytes> strings;  // The languages, the vendor and the product.
};

Descriptors descriptorsOf(const Product& product, Speed speed);

}  // namespace sim
