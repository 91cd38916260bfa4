#include "usbdriver/kernel/mme_client_link.h"

#include <algorithm>
#include <utility>

void MmeClientLink::init(const ZkDriverSMShared* sharedMemory) {
    mClientSM = allocateZeroed<ClientSM>();
    mRecord.sharedMemory = sharedMemory;
    mRecord.playback = mClientSM.get();
    resetClientSM();
}

void MmeClientLink::resetClientSM() {
    if (mClientSM != nullptr) {
        mClientSM->reset(kDefaultStreamFormat.outChannels, kDefaultStreamFormat.rate, kMmeBlockFrames);
    }
}

void MmeClientLink::freeClientSM() {
    mRecord.playback = nullptr;
    mClientSM.reset();
}

void MmeClientLink::connect(const MMEConnectRecord& adapter) {
    disconnect();
    mRecord.context = adapter.context;
    mRecord.controlCallback = adapter.controlCallback;
    mRecord.stcCallback = adapter.stcCallback;
    mRecord.exchangeCallback = adapter.exchangeCallback;
    mRecord.descriptionTable = adapter.descriptionTable;
    mRecord.streamState = adapter.streamState;
    mRecord.vendorId = adapter.vendorId;
    mRecord.productId = adapter.productId;
    if (mRecord.context != nullptr) {
        mConnection.open();
    }
}

void MmeClientLink::disconnect() {
    mConnection.close();
}

bool MmeClientLink::canAttach() const {
    return mConnection.isOpen() && mRecord.controlCallback != nullptr && mRecord.exchangeCallback != nullptr;
}

void MmeClientLink::beginAttachment(ZkDeviceFile& file) {
    mDeviceFile = &file;
    mRecord.attached = true;
    controlNotify(MME_CTL_ATTACHED);
    mAttachment.open();
    // The next pass now gives the adapter its capture position.
    mClientSM->mClientReady = 1;
}

// The exchange ends first, for a released adapter may be gone as soon as it has heard of the detach.
ZkDeviceFile* MmeClientLink::endAttachment() {
    mAttachment.close();
    controlNotify(MME_CTL_DETACHED);
    mRecord.attached = false;
    return std::exchange(mDeviceFile, nullptr);
}

void MmeClientLink::controlNotify(uint32_t code) {
    const UsageGate::Use connected(mConnection);
    if (connected && mRecord.controlCallback != nullptr) {
        mRecord.controlCallback(mRecord.context, code, &mRecord);
    }
}

uint32_t MmeClientLink::stcNotify(uint32_t what, uint32_t value) {
    const UsageGate::Use connected(mConnection);
    return connected && mRecord.stcCallback != nullptr ? mRecord.stcCallback(mRecord.context, what, value) : 0;
}

bool MmeClientLink::exchange(uint32_t& smallestBuffer) {
    const UsageGate::Use attached(mAttachment);
    if (!attached) {
        return false;
    }
    smallestBuffer = std::min<uint32_t>(smallestBuffer, mClientSM->mTriggerFrames);
    const UsageGate::Use connected(mConnection);
    if (connected && mRecord.exchangeCallback != nullptr) {
        mRecord.exchangeCallback(mRecord.context, &mRecord);
    }
    return true;
}
