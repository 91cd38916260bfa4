// The catalogue of simulated products. A product is plain data: a test that wants a variant copies one and changes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/usb/usb_device.h"

namespace sim {

// Plain USB Audio class devices, which no driver knows by name. They have 16, 20, 24 and 32 bits in stereo from 32 to
// 192 kHz and eight channels of 24 bits up to 96 kHz, as far as the bus can carry them, unless their line says more.
inline constexpr UsbId kClassDuplex{0xFFFE, 0x0001};
inline constexpr UsbId kClassCaptureOnly{0xFFFE, 0x0002};
inline constexpr UsbId kClassPlaybackOnly{0xFFFE, 0x0003};
inline constexpr UsbId kClassTwoConfigurations{0xFFFE, 0x0004};  // 2 x 16 and 2 x 24; then 4 x 24. 44.1 and 48 kHz.
inline constexpr UsbId kClassMidi{0xFFFE, 0x0005};               // Also a class MIDI interface, and buttons.
inline constexpr UsbId kClassWide{0xFFFE, 0x0006};               // Up to 32 x 24: packets of more than 1,024 bytes.
inline constexpr UsbId kClassRateRange{0xFFFE, 0x0007};          // 2 x 16 and 2 x 24 at any rate from 8 to 96 kHz.

// One product of each of the maker's families, for tests that need any one of them.
inline constexpr UsbId kAnyBulkProduct{0x0A4A, 0xFFDB};    // 8 in, 8 out
inline constexpr UsbId kAnyIsocProduct{0x1210, 0x001A};    // 2 in, 2 out
inline constexpr UsbId kAnyDuplexProduct{0x0CCD, 0x0034};  // 2 in, 2 out

enum class Family : uint8_t {
    // One streaming interface per direction, one alternate setting per format.
    AudioClass,
    // One vendor setting of interface 1 that holds an isochronous stereo endpoint for each direction.
    VendorDuplex,
    // Isochronous output with explicit feedback, and bit-sliced bulk input. At full speed both are isochronous stereo.
    IsocProtocol,
    // Bulk blocks both ways beside a keep-alive stream. At full speed the product behaves as VendorDuplex.
    BulkProtocol,
};

// How the descriptors of an AudioClass product depart from the class's rules.
enum class Dialect : uint8_t {
    Compliant,
    NoFormatsAtHighSpeed,  // The settings do not say what they carry.
    HiddenDuplexSetting,   // The last format exists only at high speed, in a vendor setting with both directions.
    ClaimsStereo,          // Every format is described with two channels.
    ClaimsOneRate,         // Every format is described with its last rate only.
    VendorPlaybackOnly,    // Interface 0 is vendor-specific, says nothing and plays.
    SplitFunctions,        // MIDI has a control interface of its own, and the last capture format is on interface 10.
    // Before the class's first edition come a control and a playback interface of its second, with the same formats
    // laid out by that edition's rules.
    SecondEditionFirst,
};

enum Trait : uint32_t {
    kVendorRequests = 1U << 0,
    kDigitalInput = 1U << 1,
    kReportsChannels = 1U << 2,  // The firmware version is followed by the channel counts.
    kVendorMidi = 1U << 3,
    kOnePortMidi = 1U << 4,
    kClassMidiInterface = 1U << 5,
    kButtons = 1U << 6,
    kStaggeredFifthLane = 1U << 7,  // Wire channels 8 and 9 are swapped, and the right one comes a frame late.
    kBlockedPcm = 1U << 8,
    kBigEndian = 1U << 9,
    kScrambledMono = 1U << 10,  // One-channel formats travel as most, least and middle byte.
    kGroupedPlayback = 1U << 11,
    kNoRateRequest = 1U << 12,  // The clock follows the size of the packets played.
    kClockSourceUnit = 1U << 13,
    kRateHandshake = 1U << 14,
    kIsochronousCapture = 1U << 15,  // On a bulk-protocol product. None in the catalogue is built so.
    kForgetsRate = 1U << 16,         // The clock goes back to its first rate whenever the stream stops.
    kNeedsHighSpeed = 1U << 17,      // On a full-speed port it enumerates, but is meant to stream only at high speed.
};

enum class Speeds : uint8_t { FullOnly, HighOnly, Both };

// The catalogue's endpoint addresses. Each product uses the same address for the same job, whatever the transfer type,
// unless its line gives the streaming endpoints of a USB Audio class product others.
inline constexpr uint8_t kPlaybackEndpoint = 0x02;
inline constexpr uint8_t kMidiOutEndpoint = 0x04;
inline constexpr uint8_t kKeepAliveEndpoint = 0x05;
inline constexpr uint8_t kFeedbackEndpoint = 0x81;
inline constexpr uint8_t kMidiInEndpoint = 0x83;
inline constexpr uint8_t kCaptureEndpoint = 0x86;
inline constexpr uint8_t kButtonsEndpoint = 0x87;
inline constexpr uint8_t kSecondEditionPlaybackEndpoint = 0x08;

// The streaming endpoints of a USB Audio class product. By default its output is adaptive and its input asynchronous,
// each endpoint has a sampling-frequency control and so a clock of its own, and at high speed a packet travels in every
// microframe.
struct ClassEndpoints {
    uint8_t playback = kPlaybackEndpoint;
    uint8_t capture = kCaptureEndpoint;
    // An asynchronous output names this endpoint, which tells the host how fast the output's clock runs. 0 for an
    // adaptive output.
    uint8_t feedback = 0;
    uint8_t refresh = 5;                    // A new feedback value every 2^refresh frames.
    uint8_t highSpeedFeedbackInterval = 4;  // Polled once a millisecond.
    uint8_t highSpeedInterval = 1;
    // The feedback gives the output clock's rate to the last bit of the class's format. Otherwise the device counts the
    // clock's whole ticks over each refresh period, and its values step between neighbours 2^-refresh samples apart.
    bool exactFeedback = false;
    bool playbackRateControl = true;
    bool captureRateControl = true;
};

constexpr uint32_t wireBytesFor(uint32_t bits) {
    return (bits + 7) / 8;
}

struct Format {
    uint32_t channels = 0;
    uint32_t bits = 0;
    std::vector<uint32_t> rates;  // Ascending.
    bool isRange = false;         // The first and the last rate are the bounds of a continuous range.

    bool offers(uint32_t rate) const;
};

struct Formats {
    std::vector<Format> playback;
    std::vector<Format> capture;
};

struct Product {
    UsbId id;
    Family family = Family::AudioClass;
    Speeds speeds = Speeds::Both;
    std::vector<Formats> configurations;  // What the hardware can do at its best speed.
    uint32_t traits = 0;
    Dialect dialect = Dialect::Compliant;
    ClassEndpoints endpoints = {};

    bool has(Trait trait) const { return (traits & trait) != 0; }
    bool runsAt(Speed speed) const;
    // Whether the package streams with it on a port of this speed.
    bool worksAt(Speed speed) const { return runsAt(speed) && (speed == Speed::High || !has(kNeedsHighSpeed)); }
    Speed bestSpeed() const { return runsAt(Speed::High) ? Speed::High : Speed::Full; }

    // What is left of a configuration's formats on a connection of this speed.
    Formats formatsAt(Speed speed, size_t configuration = 0) const;
};

// Every product, in the order of its IDs.
const std::vector<Product>& allProducts();
const Product* findProduct(UsbId id);

// The bytes that a format needs in one packet of an endpoint with this bInterval, with room for a clock that runs fast.
uint32_t packetSizeFor(const Format& format, uint32_t rate, Speed speed, uint8_t interval = 1);

// An isochronous endpoint's packets in each frame of the bus.
uint32_t packetsPerFrame(Speed speed, uint8_t interval);

// IDs are written as "0A4A:D064".
std::optional<UsbId> parseUsbId(std::string_view text);
std::string toString(UsbId id);
std::string_view toString(Family family);

}  // namespace sim
