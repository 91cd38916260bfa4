// The settings that user mode reads and changes one at a time, through ZKIOCTL_PROPERTY_REQUEST and
// ZKIOCTL_SELECT_FILE. Argument and answer share the payload. Both are its first word unless a comment says otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shared/fixed_format.h"

constexpr uint32_t ZKPROP_NONE = 0;
constexpr uint32_t ZKPROP_RECONFIGURE = 1;
constexpr uint32_t ZKPROP_GET_DIGITAL_OUT_SELECTOR = 2;
constexpr uint32_t ZKPROP_SET_DIGITAL_OUT_SELECTOR = 3;
constexpr uint32_t ZKPROP_GET_CPLD_BYTE = 4;  // The first byte.
constexpr uint32_t ZKPROP_SET_CPLD_BYTE = 5;  // The first byte.
constexpr uint32_t ZKPROP_GET_FIXED_FORMAT_COUNT = 6;
constexpr uint32_t ZKPROP_GET_FIXED_FORMAT = 7;  // An index; answers a FixedFormat.
constexpr uint32_t ZKPROP_GET_FORMAT = 8;        // Answers a FixedFormat.
constexpr uint32_t ZKPROP_SET_FORMAT = 9;        // A FixedFormat.
constexpr uint32_t ZKPROP_GET_PERFORMANCE_MODE_COUNT = 10;
constexpr uint32_t ZKPROP_GET_PERFORMANCE_MODE_ID = 11;    // An index; answers a mode.
constexpr uint32_t ZKPROP_GET_PERFORMANCE_MODE_NAME = 12;  // A mode; answers a text.
constexpr uint32_t ZKPROP_GET_PERFORMANCE_MODE = 13;
constexpr uint32_t ZKPROP_SET_PERFORMANCE_MODE = 14;  // Answers the mode now in force.
constexpr uint32_t ZKPROP_GET_CAPABILITY_BYTE = 15;   // An index.
constexpr uint32_t ZKPROP_GET_CLOCK_SOURCE = 16;
constexpr uint32_t ZKPROP_SET_CLOCK_SOURCE = 17;  // Answers the source now in force.
constexpr uint32_t ZKPROP_GET_CLOCK_STATE = 18;   // Answers a ClockStateProperty.
constexpr uint32_t ZKPROP_GET_VENDOR_NAME = 19;   // Answers a text.
constexpr uint32_t ZKPROP_GET_PRODUCT_NAME = 20;  // Answers a text.
constexpr uint32_t ZKPROP_GET_HIGH_SPEED = 21;
constexpr uint32_t ZKPROP_GET_DEVICE_DESCRIPTOR = 22;  // Answers a UsbDeviceDescriptorRecord.
constexpr uint32_t ZKPROP_GET_DRIVER_VERSION = 23;
constexpr uint32_t ZKPROP_GET_FIRMWARE_VERSION = 24;
constexpr uint32_t ZKPROP_GET_FIRMWARE_ID = 25;  // Answers a text, padded to 16 bytes.
constexpr uint32_t ZKPROP_GET_USB1_MODE = 26;
constexpr uint32_t ZKPROP_SET_USB1_MODE = 27;  // Answers the mode now in force.
constexpr uint32_t ZKPROP_GET_DIGITAL_OUT_MODE = 28;
constexpr uint32_t ZKPROP_SET_DIGITAL_OUT_MODE = 29;    // Answers the mode now in force.
constexpr uint32_t ZKPROP_READ_INTERRUPT_PACKET = 34;   // Answers an InterruptPacketProperty.
constexpr uint32_t ZKPROP_WRITE_INTERRUPT_PACKET = 35;  // Sends nothing; answers a status of 0.
constexpr uint32_t ZKPROP_GET_CHANNEL_ROUTE = 36;       // A ChannelRouteProperty.
constexpr uint32_t ZKPROP_SET_CHANNEL_ROUTE = 37;       // A ChannelRouteProperty.
constexpr uint32_t ZKPROP_WM8776_GET = 38;              // A WM8776Access.
constexpr uint32_t ZKPROP_WM8776_SET = 39;              // A WM8776Access.

// The codes of ZKIOCTL_SELECT_FILE. A setter gives the slot to the calling file (non-zero) or empties it (0); all four
// answer whether the calling file holds the slot. Only the primary output file, if there is one, is heard.
constexpr uint32_t ZKPROP_GET_FIRST_FILE = 30;
constexpr uint32_t ZKPROP_SET_FIRST_FILE = 31;
constexpr uint32_t ZKPROP_GET_PRIMARY_OUTPUT_FILE = 32;
constexpr uint32_t ZKPROP_SET_PRIMARY_OUTPUT_FILE = 33;

struct DevicePropertyRequest {
    static constexpr size_t kPayloadSize = 256;

    // The start of the payload, as a word or as one of the records below.
    template <typename T = uint32_t>
    T get() const {
        static_assert(sizeof(T) <= kPayloadSize);
        T value;
        std::memcpy(&value, payload.data(), sizeof(T));
        return value;
    }

    // Leaves the rest of the payload as it is.
    template <typename T>
    void set(const T& value) {
        static_assert(sizeof(T) <= kPayloadSize);
        std::memcpy(payload.data(), &value, sizeof(T));
    }

    uint32_t code = ZKPROP_NONE;
    std::array<uint8_t, kPayloadSize> payload{};
};

struct ClockStateProperty {
    static constexpr uint32_t kInternal = 1;
    static constexpr uint32_t kDigitalInput = 2;

    uint32_t state = 0;
    uint32_t rate = 0;
};

struct InterruptPacketProperty {
    int32_t status = 0;  // The transfer's NTSTATUS.
    uint32_t length = 0;
    std::array<uint8_t, 248> data{};
};

struct ChannelRouteProperty {
    uint32_t isInput = 0;
    uint32_t channel = 0;  // Taken modulo 32.
    int32_t source = 0;
};

struct WM8776Access {
    uint16_t codec = 0;
    uint16_t reg = 0;
    uint16_t value = 0;
};

static_assert(sizeof(DevicePropertyRequest) == 260 && offsetof(DevicePropertyRequest, payload) == 4);
static_assert(sizeof(ClockStateProperty) == 8 && offsetof(ClockStateProperty, rate) == 4);
static_assert(sizeof(InterruptPacketProperty) == 256 && offsetof(InterruptPacketProperty, length) == 4 &&
              offsetof(InterruptPacketProperty, data) == 8);
static_assert(sizeof(ChannelRouteProperty) == 12 && offsetof(ChannelRouteProperty, channel) == 4 &&
              offsetof(ChannelRouteProperty, source) == 8);
static_assert(sizeof(WM8776Access) == 6 && offsetof(WM8776Access, reg) == 2 && offsetof(WM8776Access, value) == 4);
