// The notify thread, which turns the USB driver's status changes into messages for the device manager's window.
#include "asio/driver/zk_win_device.h"
#include "shared/debug_log.h"
#include "shared/notifications.h"

namespace {

constexpr uint32_t kThreadStartTimeoutMs = 10000;

}  // namespace

void ZkWinDevice::startNotifyThread() {
    if (mNotifyThread.start(notifyThreadMain, this, kThreadStartTimeoutMs)) {
        ApcRegistration registration = mNotifyThread.registration(notifyApc);
        mDeviceHandle.request(ZKIOCTL_REGISTER_APC_Notify, registration);
    }
}

void ZkWinDevice::stopNotifyThread() {
    ApcRegistration none;
    mDeviceHandle.request(ZKIOCTL_REGISTER_APC_Notify, none);
    mNotifyThread.stop();
}

void ZkWinDevice::notifyThreadMain(void* /*device*/) {
    WakeThread::serveWakes([](void* device) { static_cast<ZkWinDevice*>(device)->onNotify(); });
}

void ZkWinDevice::notifyApc(void* device) {
    if (device != nullptr && !WakeThread::isRetired()) {
        debugLog(" APC_notify \n");
        static_cast<ZkWinDevice*>(device)->onNotify();
    }
}

void ZkWinDevice::onNotify() {
    WyIOCTL record;
    record.init(WYIOCTL_FETCH_NOTIFICATION, 0, 0);
    if (!mDeviceHandle.request(ZKIOCTL_GENERIC_REQUEST, record) || WakeThread::isRetired() || !mStreaming) {
        return;
    }
    const auto [what, value] = StcNotification::fromWord(record.result);

    if ((what & STC_STREAM_BROKEN) != 0) {
        postToManager(kDeviceResetMessage, 0);
    } else if ((what & STC_PERFORMANCE_MODE_CHANGED) != 0) {
        setStreaming(nullptr, nullptr);
        if (!WakeThread::isRetired()) {
            postToManager(kDeviceResetMessage, 0);
        }
    } else if ((what & STC_STREAM_STARTED) != 0) {
        // The value is that of the last notification, so it is the rate only if no other one came with it.
        if (what != STC_STREAM_STARTED || value != currentRate()) {
            reportChangedRate();
        }
    }
}

void ZkWinDevice::reportChangedRate() const {
    StreamState state;
    if (readStreamState(state) && state.format.rate != currentRate()) {
        postToManager(kRateChangedMessage, state.format.rate);
    }
}

void ZkWinDevice::postToManager(UINT message, WPARAM value) const {
    // Without a window the message would go to this thread's own queue.
    if (mManagerWindow != nullptr) {
        PostMessageA(mManagerWindow, message, value, reinterpret_cast<LPARAM>(this));
    }
}
