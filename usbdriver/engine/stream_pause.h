// Holds a running stream back for as long as it lives, so that the device can be reprogrammed. PASSIVE_LEVEL, under the
// dispatch lock.
#pragma once

#include "usbdriver/engine/zk_device.h"

class StreamPause {
public:
    explicit StreamPause(ZkDevice& device) : mDevice(device), mSuspended(device.suspendStreaming()) {}
    StreamPause(const StreamPause&) = delete;
    StreamPause& operator=(const StreamPause&) = delete;
    ~StreamPause() {
        if (mSuspended) {
            mDevice.resumeStream("StreamPause");
        }
    }

private:
    ZkDevice& mDevice;
    const bool mSuspended;
};
