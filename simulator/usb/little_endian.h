// Numbers as they travel on the bus.
#pragma once

#include <cstdint>
#include <span>

#include "simulator/usb/usb_device.h"

namespace sim {

constexpr uint8_t lowByte(uint16_t value) {
    return static_cast<uint8_t>(value);
}

constexpr uint8_t highByte(uint16_t value) {
    return static_cast<uint8_t>(value >> 8U);
}

// Goes from the last byte to the first: 34 12 gives 0x12, then 0x1234. No bytes give 0.
inline uint32_t fromLittleEndian(std::span<const uint8_t> bytes) {
    uint32_t value = 0;
    for (size_t i = bytes.size(); i > 0; --i) {
        value = value << 8U | bytes[i - 1];
    }
    return value;
}

// A width under 4 drops the high bytes, and one above 4 pads with zeros.
inline Bytes toLittleEndian(uint32_t value, size_t width) {
    Bytes bytes(width);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(value);
        value >>= 8U;
    }
    return bytes;
}

}  // namespace sim
