// A cursor over bytes that it does not own. It never moves or reads past their end, whatever it is asked for, which is
// what makes it safe on descriptors that a device supplies.
#pragma once

#include <cstdint>
#include <span>

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(uint8_t* data, uint32_t size) { setBuffer(data, size); }
    explicit ByteReader(std::span<uint8_t> bytes) : ByteReader(bytes.data(), static_cast<uint32_t>(bytes.size())) {}

    ByteReader& setBuffer(uint8_t* data, uint32_t size);
    void clear() { setBuffer(nullptr, 0); }

    uint8_t* getData() const { return mData; }
    uint32_t size() const { return mSize; }
    uint32_t position() const { return mPosition; }
    uint32_t remaining() const { return mSize - mPosition; }
    std::span<uint8_t> unread() const { return {mData + mPosition, remaining()}; }

    void skip(uint32_t count);
    void skipToEnd() { mPosition = mSize; }

    // The byte `offset` places ahead, or 0 when there is none.
    uint8_t peekByte(uint32_t offset) const;

    // Copies what remains when that is less than `count`; the rest of the destination keeps its contents.
    ByteReader& readBytes(void* destination, int32_t count);
    ByteReader& readU8(uint8_t& destination) { return readBytes(&destination, 1); }
    // Little-endian. A missing byte reads as 0.
    ByteReader& readU16(uint16_t& destination);

private:
    uint8_t* mData = nullptr;
    uint32_t mSize = 0;
    uint32_t mPosition = 0;
};
