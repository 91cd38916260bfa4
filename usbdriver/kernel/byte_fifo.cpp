#include "usbdriver/kernel/byte_fifo.h"

void ByteFifo::reset() {
    mCount = 0;
    mData.fill(0);
    mWriteIndex = 0;
    mReadIndex = 0;
}

uint32_t ByteFifo::read(uint8_t* destination, uint32_t count) {
    uint32_t taken = 0;
    while (destination != nullptr && taken < count && mCount > 0) {
        destination[taken++] = mData[mReadIndex++];
        --mCount;
    }
    return taken;
}

uint32_t ByteFifo::write(const uint8_t* source, uint32_t count) {
    uint32_t stored = 0;
    while (source != nullptr && stored < count && mCount < kCapacity) {
        mData[mWriteIndex++] = source[stored++];
        ++mCount;
    }
    return stored;
}
