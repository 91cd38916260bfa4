#include "usbdriver/kernel/ke_file.h"

void KeFile::init() {
    mbFirmwareUpdate = false;
    mbGeneric = false;
    mLevelInfoExCount = 0;
    mDeviceFile = nullptr;
    mControlClient = nullptr;
    mPending = StcNotification{};
}

void KeFile::term() {
    mBufferSwitch.unregister();
    mNotify.unregister();
}

void KeFile::setControlClient(ControlClient* client) {
    mControlClient = client;
    if (client != nullptr) {
        client->keFile = this;
    }
}

void KeFile::stcNotify(uint32_t what, uint32_t value) {
    StcNotification pending = mPending;
    while (!mPending.compare_exchange_weak(pending, {pending.what | what, value})) {
    }
    triggerNotify();
}
