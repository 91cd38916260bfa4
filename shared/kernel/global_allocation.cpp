// What the C++ runtime would supply. `new` gives zero-filled non-paged memory or null; the drivers are compiled so that
// no constructor runs on null.
#include <algorithm>
#include <cstdint>

#include "shared/kernel/pool.h"

void* operator new(size_t size) {
    return allocateArray<uint8_t>(std::max<size_t>(size, 1)).release();
}

void* operator new[](size_t size) {
    return operator new(size);
}

void operator delete(void* block) noexcept {
    poolFree(block);
}

void operator delete(void* block, size_t size) noexcept {
    poolFree(block, size);
}

void operator delete[](void* block) noexcept {
    poolFree(block);
}

void operator delete[](void* block, size_t size) noexcept {
    poolFree(block, size);
}
