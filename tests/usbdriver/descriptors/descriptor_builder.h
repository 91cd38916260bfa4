// Descriptor sets written by hand, for the cases that no simulated product has.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "simulator/usb/little_endian.h"
#include "simulator/usb/usb_device.h"

namespace test {

// Transfer types as in the low two bits of an endpoint's attributes. Callers may pass more bits,
// such as 0x05 for an asynchronous isochronous endpoint.
constexpr uint8_t kIsochronous = 1;
constexpr uint8_t kBulk = 2;

inline sim::Bytes join(std::initializer_list<sim::Bytes> pieces) {
    sim::Bytes bytes;
    for (const sim::Bytes& piece : pieces) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

inline sim::Bytes configurationSet(uint8_t interfaces, std::initializer_list<sim::Bytes> pieces) {
    const sim::Bytes body = join(pieces);
    // The total length includes the nine bytes of this header. The number of interfaces is only
    // what the caller claims and is not checked against the pieces.
    return join({{9, 2}, sim::toLittleEndian(body.size() + 9, 2), {interfaces, 1, 0, 0x80, 50}, body});
}

// An AudioStreaming setting, unless the class says otherwise.
inline sim::Bytes setting(uint8_t number, uint8_t alternate, uint8_t endpoints = 0, uint8_t usbClass = 1,
                          uint8_t subclass = 2) {
    return {9, 4, number, alternate, endpoints, usbClass, subclass, 0, 0};
}

inline sim::Bytes endpoint(uint8_t address, uint16_t packetSize, uint8_t type = kIsochronous, uint8_t interval = 1) {
    // The nine-byte form of the audio class, whose last byte can name a feedback endpoint.
    return join({{9, 5, address, type}, sim::toLittleEndian(packetSize, 2), {interval, 0, 0}});
}

inline sim::Bytes format(uint8_t channels, uint8_t bits, const std::vector<uint32_t>& rates) {
    const auto count = static_cast<uint8_t>(rates.size());
    // Two rates make 14 bytes, and 24 bits make 3 bytes a sample. The length byte has room for 82
    // rates.
    sim::Bytes bytes = {static_cast<uint8_t>(8 + 3 * count),  0x24, 2,    1, channels,
                        static_cast<uint8_t>((bits + 7) / 8), bits, count};
    for (const uint32_t rate : rates) {
        bytes = join({bytes, sim::toLittleEndian(rate, 3)});
    }
    return bytes;
}

inline sim::Bytes formatRange(uint8_t channels, uint8_t bits, uint32_t lowest, uint32_t highest) {
    sim::Bytes bytes = format(channels, bits, {lowest, highest});
    // A rate count of zero marks a continuous range, whose two limits stand where the rates would.
    bytes[7] = 0;
    return bytes;
}

}  // namespace test
