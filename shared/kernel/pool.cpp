#include "shared/kernel/pool.h"

#include <atomic>

#include "platform/kernel.h"

namespace {

// "None", the tag that Windows gives to untagged blocks. It stops the system for a literal tag of 0.
constexpr ULONG kUntagged = 0x656E6F4E;
constexpr ULONG kAnyTag = 0;

std::atomic<size_t> gFailureCount = 0;

}  // namespace

void* poolAlloc(size_t size) {
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, size, kUntagged);
    if (block == nullptr) {
        ++gFailureCount;
    }
    return block;
}

size_t poolFailureCount() {
    return gFailureCount;
}

void poolFree(void* block, size_t /*size*/) {
    if (block != nullptr) {
        ExFreePoolWithTag(block, kAnyTag);
    }
}

void* poolAllocEx(size_t size, int /*alignment*/, int /*flags*/) {
    return poolAlloc(size);
}

void poolFreeEx(void* block, int /*flags*/) {
    poolFree(block);
}

void* poolAllocPaged(size_t size) {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        return nullptr;
    }
    return ExAllocatePoolWithTag(PagedPool, size, kUntagged);
}
