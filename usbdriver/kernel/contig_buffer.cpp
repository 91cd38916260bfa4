#include "usbdriver/kernel/contig_buffer.h"

#include <cstring>

#include "platform/kernel.h"

uint8_t* ContigBuffer::allocate(uint64_t highestPhysicalAddress, uint64_t size) {
    if (mAddress != nullptr && mSize >= size) {
        return mAddress;
    }
    free();

    const PHYSICAL_ADDRESS lowest{.QuadPart = 0};
    const PHYSICAL_ADDRESS highest{.QuadPart = static_cast<LONGLONG>(highestPhysicalAddress)};
    const PHYSICAL_ADDRESS noBoundary{.QuadPart = 0};
    mAddress = static_cast<uint8_t*>(
        MmAllocateContiguousMemorySpecifyCache(size, lowest, highest, noBoundary, MmHardwareCoherentCached));
    if (mAddress == nullptr) {
        DbgPrint("ALERT MmAllocateContiguousMemory failed\n");
        return nullptr;
    }

    const auto physical = static_cast<uint64_t>(MmGetPhysicalAddress(mAddress).QuadPart);
    if (physical > highestPhysicalAddress) {
        DbgPrint("ALERT PHYSICAL_ADDRESS :%p sys:%p\n", physical, mAddress);
    }
    mSize = size;
    std::memset(mAddress, 0, size);
    return mAddress;
}

void ContigBuffer::free() {
    if (mAddress != nullptr) {
        MmFreeContiguousMemory(mAddress);
    }
    mSize = 0;
    mAddress = nullptr;
}
