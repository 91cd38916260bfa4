// A USB device as the host controller sees it: something that answers tokens, one frame after another.
//
// The port that the device is plugged into makes all of these calls, one at a time. Nothing here knows Windows.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

enum class Speed : uint8_t { Full, High };

inline constexpr uint32_t kFramesPerSecond = 1000;
inline constexpr uint32_t kMicroframesPerFrame = 8;
inline constexpr uint8_t kDirectionIn = 0x80;

struct UsbId {
    uint16_t vendor = 0;
    uint16_t product = 0;

    auto operator<=>(const UsbId&) const = default;
};

// How a device ends a transaction.
enum class Handshake : uint8_t {
    Ack,
    Nak,      // Not now. A control transfer that gets this answer hangs until the host cancels it.
    Stall,    // Refused. A bulk or interrupt pipe then stays halted until the host resets it.
    Corrupt,  // Damaged on the wire.
    Silent,   // No answer at all.
};

enum class TransferType : uint8_t { Control, Isochronous, Bulk, Interrupt };
enum class RequestType : uint8_t { Standard = 0x00, Class = 0x20, Vendor = 0x40 };
enum class Recipient : uint8_t { Device, Interface, Endpoint, Other };

// The standard requests and descriptor types that the host and the devices both use.
inline constexpr uint8_t kClearFeature = 0x01;
inline constexpr uint8_t kGetDescriptor = 0x06;
inline constexpr uint8_t kSetConfiguration = 0x09;
inline constexpr uint8_t kSetInterface = 0x0B;
inline constexpr uint8_t kDeviceDescriptor = 1;
inline constexpr uint8_t kConfigurationDescriptor = 2;
inline constexpr uint8_t kStringDescriptor = 3;
inline constexpr uint8_t kInterfaceDescriptor = 4;
inline constexpr uint8_t kEndpointDescriptor = 5;

struct SetupPacket {
    RequestType type = RequestType::Standard;
    Recipient recipient = Recipient::Device;
    bool in = false;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;

    bool operator==(const SetupPacket&) const = default;
};

class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    virtual UsbId id() const = 0;
    virtual Speed speed() const = 0;

    // The cable was plugged in: the device forgets all that the host has ever told it.
    virtual void powerOn() = 0;

    // A bus reset: the device leaves its configuration.
    virtual void reset() = 0;

    // True once after the device has decided to drop off the bus and come back.
    virtual bool takeReplugRequest() = 0;

    // A whole control transfer. The data holds what the host sends, or takes the answer.
    virtual Handshake control(const SetupPacket& setup, Bytes& data) = 0;

    // A frame's writes follow beginFrame, and its reads follow endFrame. Frames in which the host has nothing to do may
    // be left out.
    virtual void beginFrame(uint32_t frame) = 0;
    virtual Handshake write(uint8_t endpoint, std::span<const uint8_t> packet) = 0;
    virtual void endFrame() = 0;
    virtual Handshake read(uint8_t endpoint, uint32_t microframe, Bytes& packet) = 0;
};

}  // namespace sim
