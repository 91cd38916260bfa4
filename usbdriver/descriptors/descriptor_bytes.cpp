/*
 * Cuts single descriptors out of a device's descriptor set without reading past its end, and keeps
 * pool copies of them.
 */
#include "usbdriver/descriptors/descriptor_bytes.h"

#include <algorithm>

#include "shared/kernel/pool.h"

DescriptorBytes::DescriptorBytes(ByteReader& reader) {
    const std::span<const uint8_t> unread = reader.unread();
    // A bLength of 0 counts as 1. With 4 bytes left, a bLength of 9 gives a view of 4.
    const uint32_t length = std::max<uint32_t>(reader.peekByte(0), 1);
    mBytes = unread.first(std::min<size_t>(length, unread.size()));
    reader.skip(length);
}

void DescriptorCopy::assign(std::span<const uint8_t> bytes) {
    // The old copy goes first, so the argument must not point into it.
    reset();
    auto* copy = static_cast<uint8_t*>(bytes.empty() ? nullptr : poolAlloc(bytes.size()));
    if (copy != nullptr) {
        std::ranges::copy(bytes, copy);
        mBytes = {copy, bytes.size()};
    }
}

void DescriptorCopy::reset() {
    poolFree(mBytes.data(), mBytes.size());
    mBytes = {};
}

void skipToNextInterface(ByteReader& reader) {
    while (reader.remaining() > 0 && nextDescriptorType(reader) != DescriptorType::Interface) {
        skipDescriptor(reader);
    }
}
