// What the maker's firmware keeps behind its vendor requests. Tests read and preset the fields as they like. Owned by
// an AudioDevice, and used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "simulator/devices/product.h"

namespace sim {

struct VendorRegisters {
    // The bits of the status byte.
    static constexpr uint8_t kUsb1Mode = 0x01;
    static constexpr uint8_t kInternalClock = 0x02;
    static constexpr uint8_t kSignalPresent = 0x04;  // Follows digitalInputRate, whatever is written.
    static constexpr uint8_t kByteUnits = 0x20;      // Bit-sliced input comes in bytes, and not in words.

    // --- What the host writes, and a loss of power clears ---
    uint8_t status = kInternalClock;
    std::optional<uint8_t> cpldByte;
    std::optional<uint16_t> digitalOutSelector;
    std::array<uint8_t, 32> spdif{};                    // The transmitter's registers.
    std::array<std::map<uint8_t, uint16_t>, 2> codecs;  // The registers of each WM8776 that have been written.

    // --- What the host only reads ---
    uint32_t digitalInputRate = 0;  // 0 while there is no signal.
    std::array<uint8_t, 3> firmwareVersion{0x07, 0x02, 0x0F};
    std::string firmwareId = "SIM-FW-0001";

    void powerOn();

    // True if the sample clock is slaved to a signal at the digital input.
    bool followsDigitalInput() const { return (status & kInternalClock) == 0 && digitalInputRate != 0; }

    // A vendor request to the device.
    Handshake answer(const SetupPacket& setup, Bytes& data, const Product& product);
};

}  // namespace sim
