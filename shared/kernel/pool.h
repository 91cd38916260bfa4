// Pool memory for both kernel drivers. Everything here may be called at or below DISPATCH_LEVEL and answers null when
// the pool is exhausted. The global operator new (global_allocation.cpp) draws zero-filled memory from the same pool.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

// Non-paged and not zeroed.
void* poolAlloc(size_t size);
// How often that has failed. Work that goes on past a failure compares this afterwards, to know whether it is whole.
size_t poolFailureCount();
// Ignores null.
void poolFree(void* block, size_t size = 0);

// The same pair for the callers that state what they want of a sample buffer. Every pool block is aligned to 16 bytes,
// which is all that anyone asks for, so the further arguments change nothing.
void* poolAllocEx(size_t size, int alignment, int flags);
void poolFreeEx(void* block, int flags);

// Paged and not zeroed; null at DISPATCH_LEVEL and above.
void* poolAllocPaged(size_t size);

struct PoolDeleter {
    void operator()(void* block) const { poolFree(block); }
};

// Owns a pool block of plain data: PoolPtr<Record> or PoolPtr<uint8_t[]>.
template <typename T>
using PoolPtr = std::unique_ptr<T, PoolDeleter>;

// A zero-filled non-paged record. `size` is for records that end in an array of variable length.
template <typename T>
PoolPtr<T> allocateZeroed(size_t size = sizeof(T)) {
    using Element = std::remove_extent_t<T>;
    static_assert(std::is_trivially_destructible_v<Element>, "Objects with a destructor are made with new.");
    void* block = poolAlloc(size);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return PoolPtr<T>(static_cast<Element*>(block));
}

// A zero-filled non-paged array.
template <typename T>
PoolPtr<T[]> allocateArray(size_t count) {
    return allocateZeroed<T[]>(count * sizeof(T));
}
