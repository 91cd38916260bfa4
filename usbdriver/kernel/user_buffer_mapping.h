// A client's buffer, locked and mapped into system space so that the real-time pass can reach it from any process. The
// owner maps and unmaps at PASSIVE_LEVEL, one at a time; anyone may use it meanwhile, up to DISPATCH_LEVEL, through a
// MappingUse, and unmap() waits for those uses to end. A user-mode buffer is also unmapped when its process ends.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel.h"
#include "usbdriver/kernel/locked_pages.h"
#include "usbdriver/kernel/process_hold.h"

class UserBufferMapping {
public:
    UserBufferMapping() { init(); }
    ~UserBufferMapping() { unmap(); }
    UserBufferMapping(const UserBufferMapping&) = delete;
    UserBufferMapping& operator=(const UserBufferMapping&) = delete;

    // Ends an earlier mapping first. A UserMode buffer must belong to the calling process. Answers the system address,
    // or null when the buffer cannot be written or mapped.
    void* map(void* buffer, uint64_t length, KPROCESSOR_MODE accessMode);
    void unmap();

    // The system address, to be given back with release(); null when nothing is mapped or unmap() has begun.
    void* acquire();
    void release();

private:
    void init();
    void drainAndUnlock();

    std::atomic<void*> mAddress{nullptr};
    // Counts the mapping's own use too, so it is 0 exactly while nothing is mapped.
    std::atomic<int32_t> mUseCount{0};
    LockedPages mPages;
    ProcessHold mHold;
    KEVENT mDrained{};
};

// One use of a mapping, seen as a T. False when there is nothing to use.
template <typename T>
class MappingUse {
public:
    explicit MappingUse(UserBufferMapping& mapping) : mMapping(mapping), mRecord(static_cast<T*>(mapping.acquire())) {}
    ~MappingUse() {
        if (mRecord != nullptr) {
            mMapping.release();
        }
    }
    MappingUse(const MappingUse&) = delete;
    MappingUse& operator=(const MappingUse&) = delete;

    explicit operator bool() const { return mRecord != nullptr; }
    T* get() const { return mRecord; }
    T* operator->() const { return mRecord; }
    T& operator*() const { return *mRecord; }

private:
    UserBufferMapping& mMapping;
    T* mRecord;
};
