// A queue of 256 bytes for one writer and one reader at a time, at any IRQL: each side owns its index, and only the
// count is shared. Several writers, or several readers, need a lock among themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class ByteFifo {
public:
    static constexpr uint32_t kCapacity = 256;

    // Only while neither side is at work.
    void reset();

    // Both answer the number of bytes moved, which is less than `count` when the queue runs empty or full.
    uint32_t read(uint8_t* destination, uint32_t count);
    uint32_t write(const uint8_t* source, uint32_t count);

    uint32_t count() const { return mCount; }

private:
    std::atomic<uint32_t> mCount{0};
    std::array<uint8_t, kCapacity> mData{};
    // Eight bits wide, so that they wrap at the capacity by themselves.
    uint8_t mWriteIndex = 0;
    uint8_t mReadIndex = 0;
};
