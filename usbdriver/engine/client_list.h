// The clients that take part in streaming. ZkDevice owns the list and changes it at PASSIVE_LEVEL under the dispatch
// lock, while the real-time pass walks it without any lock, at up to DISPATCH_LEVEL.
//
// An entry never moves, so a walk meets no client twice and misses none that stays. Removal waits for the walks that
// may have seen the client, after which the caller can take it apart.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "usbdriver/kernel/kernel_object.h"

class ZkDeviceFile;

class ClientList {
public:
    static constexpr size_t kCapacity = KernelObjectArray::kCapacity;
    using Files = std::array<ZkDeviceFile*, kCapacity>;

    // The clients at one moment, all kept alive until the end of the scope. Within it, nothing may be removed.
    class Walk {
    public:
        explicit Walk(const ClientList& list);
        ~Walk() { --mList.mWalkCount; }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

        size_t size() const { return mSize; }
        bool empty() const { return mSize == 0; }
        ZkDeviceFile* operator[](size_t index) const { return mFiles[index]; }
        ZkDeviceFile* const* begin() const { return mFiles.data(); }
        ZkDeviceFile* const* end() const { return mFiles.data() + mSize; }

    private:
        const ClientList& mList;
        size_t mSize = 0;
        Files mFiles;  // Only the first mSize are set: this is built several times in every pass.
    };

    // Takes a reference. False when the list is full or has the file already.
    bool push(ZkDeviceFile* file);
    // Drops that reference, and deletes nothing. False when the file is not listed.
    bool remove(ZkDeviceFile* file);
    // Removes every file.
    void dropAll();

    bool contains(const ZkDeviceFile* file) const;
    size_t size() const { return Walk(*this).size(); }

private:
    std::array<std::atomic<ZkDeviceFile*>, kCapacity> mSlots{};
    // No slot from here on has ever been used.
    std::atomic<size_t> mSlotsInUse = 0;
    mutable std::atomic<uint32_t> mWalkCount = 0;
};
