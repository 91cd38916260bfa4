// Starting and stopping a device's stream, and the buffer-switch thread that serves it.
#include "asio/driver/token_privileges.h"
#include "asio/driver/zk_asio_driver.h"
#include "asio/driver/zk_win_device.h"
#include "shared/debug_log.h"

namespace {

constexpr int32_t kLockPollMs = 10;
constexpr DWORD kPauseAfterRequestMs = 10;
constexpr DWORD kSettleMs = 200;
constexpr uint32_t kThreadStartTimeoutMs = 1000;
constexpr int32_t kMaxServiceCallsPerWake = 3;

}  // namespace

bool ZkWinDevice::setStreaming(ZkAsioDriver* driver, const StreamState* state) {
    const bool wanted = state != nullptr;

    // One of our own threads that wants to stop may find another thread stopping already, and waiting for it to end.
    while (mMutex.lock(kLockPollMs) == Mutex::LockResult::TimedOut) {
        if (!wanted && WakeThread::isRetired()) {
            return true;
        }
    }
    const MutexLock lock(mMutex);

    if (!wanted) {
        stopBufferSwitchThread();
    }
    mStreamingDriver = wanted ? driver : nullptr;
    if (!mIoHandle.isOpen()) {
        return false;
    }
    if (wanted == mStreaming) {
        return true;
    }

    if (wanted) {
        resetClientSM(state->BufferSize);
    }
    const bool accepted = attachFile(wanted);
    if (mStreaming) {
        startBufferSwitchThread();

        // Notifications were dropped until now, and another client may have changed the rate.
        reportChangedRate();
    }
    return accepted;
}

bool ZkWinDevice::attachFile(bool enable) {
    mStreaming = false;
    AttachFileRecord record;
    if (enable) {
        record = {.enable = 1, .address = reinterpret_cast<uint64_t>(&m_cSharedMemory)};
    }
    const bool accepted = mIoHandle.request(ZKIOCTL_ATTACH_FILE, record).has_value();
    Sleep(kPauseAfterRequestMs);
    if (accepted) {
        mStreaming = enable;
        Sleep(kSettleMs);
    }
    return accepted;
}

void ZkWinDevice::startBufferSwitchThread() {
    if (!mBufferSwitchThread.start(bufferSwitchThreadMain, this, kThreadStartTimeoutMs)) {
        return;
    }
    // The USB driver gives the thread the real-time priority that the host deserves only if it sees this privilege.
    enablePrivilege(SE_INC_BASE_PRIORITY_NAME);
    ApcRegistration registration = mBufferSwitchThread.registration(bufferSwitchApc);
    mIoHandle.request(ZKIOCTL_REGISTER_APC_BS, registration);

    // From the next line on the stopwatch is the thread's.
    mStopwatch.restart();
    m_cSharedMemory.mClientReady = 1;
}

void ZkWinDevice::stopBufferSwitchThread() {
    ApcRegistration none;
    mIoHandle.request(ZKIOCTL_REGISTER_APC_BS, none);
    mBufferSwitchThread.stop();
}

void ZkWinDevice::bufferSwitchThreadMain(void* /*device*/) {
    debugLog("Entering Thread...\n");
    WakeThread::serveWakes(bufferSwitchApc);
    debugLog("Leaving Thread...\n");
}

void ZkWinDevice::bufferSwitchApc(void* device) {
    if (device != nullptr && !WakeThread::isRetired()) {
        static_cast<ZkWinDevice*>(device)->onBufferSwitch();
    }
}

void ZkWinDevice::onBufferSwitch() {
    ZkAsioDriver* driver = mStreamingDriver;
    if (driver == nullptr) {
        return;
    }
    if (const int64_t triggerTime = m_cSharedMemory.mTriggerTime.exchange(0); triggerTime != 0) {
        mStopwatch.restartFrom(triggerTime);
    } else {
        debugLog("ASIO m_cSharedMemory.mTriggerTime == 0\n");
    }

    const uint32_t period = m_cSharedMemory.mTriggerFrames;
    uint32_t available = availableInputFrames();
    if (available < period) {
        return;
    }
    driver->timestampFilter().trigger(available);
    for (int32_t calls = 0; calls < kMaxServiceCallsPerWake && available >= period; ++calls) {
        driver->serviceBufferSwitches(available);
        if (WakeThread::isRetired()) {
            return;
        }
        available = availableInputFrames();
    }
    driver->timestampFilter().correct();
}
