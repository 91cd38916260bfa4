// The configurations, interfaces, settings and endpoints of a product at one speed, and the descriptors that tell the
// host about them. The firmware acts on the layout; the host sees only the descriptors, which may say less or worse.
#pragma once

#include <cstdint>
#include <vector>

#include "simulator/devices/product.h"

namespace sim {

// What the firmware does with an endpoint's packets.
enum class EndpointRole : uint8_t { Playback, Capture, Feedback, KeepAlive, MidiIn, MidiOut, Buttons };

// The synchronisation types of an isochronous endpoint, as bits 2 and 3 of its attributes.
enum class Synchronisation : uint8_t { None, Asynchronous, Adaptive, Synchronous };

struct Endpoint {
    uint8_t address = 0;
    TransferType type = TransferType::Bulk;
    uint32_t packetSize = 0;  // Of all transactions in a microframe together.
    uint8_t interval = 0;
    EndpointRole role = EndpointRole::Playback;
    Synchronisation synchronisation = Synchronisation::None;
    uint8_t synchAddress = 0;  // The feedback endpoint of an asynchronous output.
    uint8_t refresh = 0;       // Of a feedback endpoint: a new value every 2^refresh frames.
    bool rateControl = false;  // The class-specific descriptor declares the sampling-frequency control.
};

enum class InterfaceKind : uint8_t { AudioControl, AudioStreaming, MidiStreaming, Hid, Vendor };

struct Setting {
    InterfaceKind kind = InterfaceKind::Vendor;
    std::vector<Endpoint> endpoints;
    Formats formats;                // What the endpoints carry.
    std::vector<Format> described;  // What the descriptors claim.
    bool secondEdition = false;     // Described by the rules of the USB Audio class's second edition.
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
