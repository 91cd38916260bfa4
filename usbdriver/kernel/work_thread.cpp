#include "usbdriver/kernel/work_thread.h"

#include "usbdriver/kernel/wait.h"

bool KernelWorkThread::init(Handler handler, void* context) {
    if (!isPassiveLevel()) {
        return false;
    }
    mHandler = handler;
    mContext = context;
    mCodes.reset();
    KeInitializeEvent(&mWakeEvent, NotificationEvent, FALSE);

    mRunning = true;
    if (!mThread.start([](void* self) { static_cast<KernelWorkThread*>(self)->loop(); }, this)) {
        mRunning = false;
    }
    return mRunning;
}

bool KernelWorkThread::post(WorkCode code) {
    const uint8_t byte = code;
    const SpinLockGuard guard(mPostLock);
    if (!mRunning || mCodes.write(&byte, 1) == 0) {
        return false;
    }
    KeSetEvent(&mWakeEvent, IO_NO_INCREMENT, FALSE);
    return true;
}

void KernelWorkThread::stop() {
    if (!mThread.exists()) {
        return;
    }
    mRunning = false;
    KeSetEvent(&mWakeEvent, IO_NO_INCREMENT, FALSE);
    mThread.join();
}

// The event is cleared before the flag and the queue are looked at again, so no post and no stop slips through.
void KernelWorkThread::loop() {
    while (mRunning) {
        uint8_t code = 0;
        if (mCodes.read(&code, 1) == 1) {
            mHandler(static_cast<WorkCode>(code), mContext);
        } else if (KeWaitForEvent(&mWakeEvent, kWaitForever, WaitId::ThreadWake) == STATUS_SUCCESS) {
            KeClearEvent(&mWakeEvent);
        } else {
            mRunning = false;
        }
    }
}
