#include "usbdriver/kernel/user_buffer_mapping.h"

#include <limits>
#include <utility>

#include "usbdriver/kernel/wait.h"

void UserBufferMapping::init() {
    KeInitializeEvent(&mDrained, NotificationEvent, FALSE);
}

void* UserBufferMapping::map(void* buffer, uint64_t length, KPROCESSOR_MODE accessMode) {
    unmap();
    if (buffer == nullptr || length > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    LockedPages pages = lockPages(buffer, static_cast<uint32_t>(length), accessMode);
    if (!pages) {
        return nullptr;
    }
    void* address = systemAddressOf(pages.get());
    const auto letGo = [](void* self) { static_cast<UserBufferMapping*>(self)->drainAndUnlock(); };
    if (address == nullptr || (accessMode == UserMode && !mHold.take(letGo, this))) {
        return nullptr;
    }

    mPages = std::move(pages);
    KeClearEvent(&mDrained);
    mAddress = address;
    mUseCount = 1;
    return address;
}

void UserBufferMapping::unmap() {
    mHold.release();
    // A buffer of the kernel's own has no hold.
    drainAndUnlock();
}

void UserBufferMapping::drainAndUnlock() {
    if (!mPages) {
        return;
    }
    mAddress = nullptr;
    release();
    KeWaitForEvent(&mDrained, kWaitForever, WaitId::MappingDrain);
    mPages.reset();
}

void* UserBufferMapping::acquire() {
    // A count that has reached 0 must stay there: unmap() is already on its way to unlock the pages.
    int32_t uses = mUseCount;
    do {
        if (uses == 0) {
            return nullptr;
        }
    } while (!mUseCount.compare_exchange_weak(uses, uses + 1));

    void* address = mAddress;
    if (address == nullptr) {
        release();
    }
    return address;
}

void UserBufferMapping::release() {
    if (mUseCount == 0) {
        return;
    }
    if (--mUseCount == 0) {
        KeSetEvent(&mDrained, IO_NO_INCREMENT, FALSE);
    }
}
