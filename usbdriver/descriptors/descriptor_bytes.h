// The numbers that USB and its audio class give to descriptors, and the steps by which every parser moves through a
// descriptor set. Lengths in a set come from the device and are never trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "usbdriver/kernel/byte_reader.h"

enum class DescriptorType : uint8_t {
    Padding = 0,
    Device = 1,
    Configuration = 2,
    Interface = 4,
    Endpoint = 5,
    InterfaceAssociation = 11,
    Hid = 0x21,
    ClassInterface = 0x24,
    ClassEndpoint = 0x25,
};

constexpr uint8_t kAudioClass = 1;
constexpr uint8_t kAudioControlSubclass = 1;
constexpr uint8_t kAudioStreamingSubclass = 2;
constexpr uint8_t kMidiStreamingSubclass = 3;

// One descriptor, cut out of its set. A field that lies beyond the descriptor or beyond the set reads as 0, never as a
// neighbour's byte.
class DescriptorBytes {
public:
    // Moves the reader past its next descriptor, and by one byte at least, so that no set can hold a walk in place.
    explicit DescriptorBytes(ByteReader& reader);

    // Fewer than bLength where the set ends early.
    std::span<const uint8_t> bytes() const { return mBytes; }

    bool is(DescriptorType type, size_t minimumSize) const {
        return mBytes.size() >= minimumSize && byteAt(1) == static_cast<uint8_t>(type);
    }
    uint8_t byteAt(size_t offset) const { return offset < mBytes.size() ? mBytes[offset] : 0; }
    uint16_t wordAt(size_t offset) const { return byteAt(offset) | byteAt(offset + 1) << 8; }

private:
    std::span<const uint8_t> mBytes;
};

// A record's own copy of the bytes that it was parsed from; empty when the pool had no room.
class DescriptorCopy {
public:
    DescriptorCopy() = default;
    DescriptorCopy(const DescriptorCopy&) = delete;
    DescriptorCopy& operator=(const DescriptorCopy&) = delete;
    ~DescriptorCopy() { reset(); }

    void assign(std::span<const uint8_t> bytes);
    void reset();
    std::span<uint8_t> bytes() const { return mBytes; }

private:
    std::span<uint8_t> mBytes;
};

inline DescriptorType nextDescriptorType(const ByteReader& reader) {
    return static_cast<DescriptorType>(reader.peekByte(1));
}

inline void skipDescriptor(ByteReader& reader) {
    [[maybe_unused]] const DescriptorBytes skipped(reader);
}

// Passes over what belongs to a setting that was left out of the model, so that no other setting inherits it.
void skipToNextInterface(ByteReader& reader);
