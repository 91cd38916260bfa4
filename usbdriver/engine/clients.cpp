// ZkDevice's clients: the real-time files, and the control clients, which only listen.
#include <algorithm>

#include "usbdriver/engine/zk_device.h"
#include "usbdriver/engine/zk_device_file.h"
#include "usbdriver/kernel/ke_file.h"
#include "usbdriver/kernel/zk_driver_sm.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// Wants to be told, whenever a client arrives, that its streaming interfaces are in use.
constexpr DeviceId kEnabledAtOpenProduct{0x0CCD, 0x0014};

// Empties the slot only if it still holds this file, in one atomic step, so a file that has taken
// the slot meanwhile stays. A failed exchange writes the slot's content into the local parameter,
// not into the caller's pointer.
void clearSlotHolding(std::atomic<const ZkDeviceFile*>& slot, const ZkDeviceFile* file) {
    slot.compare_exchange_strong(file, nullptr);
}

}  // namespace

ZkDeviceFile* ZkDevice::createDeviceFile(KeFile* keFile) {
    auto* const file = new ZkDeviceFile(*this, keFile);
    // Listed before the device is spoken to, so a refused file causes no request.
    if (!mOpenFiles.push(file)) {
        delete file;
        return nullptr;
    }
    if (deviceId() == kEnabledAtOpenProduct) {
        enableStreamingInterfaces();
    }
    return file;
}

void ZkDevice::closeDeviceFile(ZkDeviceFile* file) {
    if (!hasFile(file)) {
        return;
    }
    // Both slots are emptied and the file detached before the list gives up its reference, after
    // which the file may be gone.
    clearSlotHolding(mFirstSlotFile, file);
    clearSlotHolding(mPrimaryOutputFile, file);
    file->detach();
    mOpenFiles.removeAndRelease(file);
}

bool ZkDevice::hasFile(const ZkDeviceFile* file) const {
    return mOpenFiles.contains(file);
}

// The file itself does not count: if two of three open files share its group and it is one of
// them, the answer is 1. Null gives 0.
uint32_t ZkDevice::countFilesInGroup(const ZkDeviceFile* file) const {
    uint32_t peers = 0;
    for (const ZkDeviceFile* other : mOpenFiles) {
        if (file != nullptr && other != file && other->mGroup == file->mGroup) {
            ++peers;
        }
    }
    return peers;
}

void ZkDevice::detachOtherFiles(const ZkDeviceFile* kept) {
    // The open files stay where they are while the attached ones leave their list.
    for (ZkDeviceFile* file : mOpenFiles) {
        if (file != kept && mAttachedFiles.contains(file)) {
            file->detach();
        }
    }
}

ControlClient* ZkDevice::createControlClient() {
    const auto slot = std::ranges::find(mControlClients, nullptr, &std::unique_ptr<ControlClient>::get);
    if (slot == mControlClients.end()) {
        return nullptr;
    }
    *slot = std::make_unique<ControlClient>();
    // Counted only for a client that exists, since closeControlClient takes back one count for
    // each client it removes.
    if (*slot != nullptr) {
        mKernelDevice->ioIncrement();
    }
    return slot->get();
}

void ZkDevice::closeControlClient(const ControlClient* client) {
    const auto slot = std::ranges::find(mControlClients, client, &std::unique_ptr<ControlClient>::get);
    // Null needs its own test: the search would find the first empty slot for it, and the count
    // would drop without a client having left.
    if (client == nullptr || slot == mControlClients.end()) {
        return;
    }
    slot->reset();
    mKernelDevice->ioDecrement();
}

void ZkDevice::stcNotify(uint32_t what, uint32_t value) {
    if (mDriverSM == nullptr) {
        return;
    }
    mDriverSM->stcNotify(what, value);
    for (const auto& client : mControlClients) {
        // A new client has its slot before createControlClient's caller can give it a file, so it
        // may be listed without one.
        if (client != nullptr && client->keFile != nullptr) {
            client->keFile->stcNotify(what, value);
        }
    }
}
