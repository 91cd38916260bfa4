// A physically contiguous transfer buffer. Its owner allocates and frees it at PASSIVE_LEVEL.
#pragma once

#include <cstdint>

class ContigBuffer {
public:
    // Some host controllers address no more than this.
    static constexpr uint64_t kBelow4GB = 0xFFFFFFFF;

    ContigBuffer() = default;
    ~ContigBuffer() { free(); }
    ContigBuffer(const ContigBuffer&) = delete;
    ContigBuffer& operator=(const ContigBuffer&) = delete;

    // Keeps a buffer that is large enough, contents and all, since contiguous memory gets scarce as the system runs. A
    // new one is zero-filled. Null on failure.
    uint8_t* allocate(uint64_t highestPhysicalAddress, uint64_t size);
    void free();

    uint8_t* data() const { return mAddress; }
    uint64_t size() const { return mSize; }

private:
    uint64_t mSize = 0;
    uint8_t* mAddress = nullptr;
};
