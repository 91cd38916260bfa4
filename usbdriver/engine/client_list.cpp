#include "usbdriver/engine/client_list.h"

#include <algorithm>

#include "usbdriver/engine/zk_device_file.h"
#include "usbdriver/kernel/wait.h"

ClientList::Walk::Walk(const ClientList& list) : mList(list) {
    // Counted before the first slot is read: a removal then either sees this walk or is seen by it.
    ++list.mWalkCount;
    for (size_t slot = 0, end = list.mSlotsInUse; slot < end; ++slot) {
        if (ZkDeviceFile* const file = list.mSlots[slot]) {
            mFiles[mSize++] = file;
        }
    }
}

bool ClientList::push(ZkDeviceFile* file) {
    const auto slot = std::find(mSlots.begin(), mSlots.end(), nullptr);
    if (file == nullptr || slot == mSlots.end() || contains(file)) {
        return false;
    }
    file->addRef();
    *slot = file;
    mSlotsInUse = std::max<size_t>(mSlotsInUse, slot - mSlots.begin() + 1);
    return true;
}

bool ClientList::remove(ZkDeviceFile* file) {
    if (!contains(file)) {
        return false;
    }
    *std::find(mSlots.begin(), mSlots.end(), file) = nullptr;
    // A pass lasts microseconds and comes once a millisecond, so this hardly ever sleeps.
    while (mWalkCount != 0) {
        sleepMilliseconds(1);
    }
    file->release();
    return true;
}

void ClientList::dropAll() {
    for (ZkDeviceFile* file : mSlots) {
        remove(file);
    }
}

bool ClientList::contains(const ZkDeviceFile* file) const {
    return file != nullptr && std::find(mSlots.begin(), mSlots.end(), file) != mSlots.end();
}
