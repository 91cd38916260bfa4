#include "usbdriver/kernel/byte_reader.h"

#include <algorithm>
#include <cstring>

ByteReader& ByteReader::setBuffer(uint8_t* data, uint32_t size) {
    mData = data;
    mSize = data != nullptr ? size : 0;
    mPosition = 0;
    return *this;
}

void ByteReader::skip(uint32_t count) {
    mPosition += std::min(count, remaining());
}

uint8_t ByteReader::peekByte(uint32_t offset) const {
    return offset < remaining() ? mData[mPosition + offset] : 0;
}

ByteReader& ByteReader::readBytes(void* destination, int32_t count) {
    if (destination == nullptr || mData == nullptr || count <= 0) {
        return *this;
    }
    const uint32_t available = std::min(static_cast<uint32_t>(count), remaining());
    std::memcpy(destination, mData + mPosition, available);
    mPosition += available;
    return *this;
}

ByteReader& ByteReader::readU16(uint16_t& destination) {
    destination = static_cast<uint16_t>(peekByte(0) | peekByte(1) << 8);
    skip(sizeof destination);
    return *this;
}
