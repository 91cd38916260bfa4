#include "usbdriver/engine/kernel_thread_bank.h"

#include <algorithm>

#include "shared/notifications.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// In the real-time range, and below the clients' buffer-switch threads.
constexpr KPRIORITY kThreadPriority = 24;

}  // namespace

bool KernelThreadBank::init(ZkDevice* owner, bool withThread) {
    if (!isPassiveLevel()) {
        DbgPrint("***** Invalid IRQ Level in bool KernelThreadBank::init\n");
        return false;
    }
    mOwner = owner;
    mThread.init(this);
    mStreamBrokenCount = 0;
    mReqHandleStreamBroken1 = 0;
    return !withThread || mThread.start();
}

void KernelThreadBank::setRtsFunc(RtsFunc function) {
    DbgPrint("KernelThreadBank::setRtsFunc %p\n", reinterpret_cast<void*>(function));
    mRtsFunc = function;
    if (function == nullptr) {
        for (std::atomic<int32_t>& count : mFinishedRequests) {
            count = 0;
        }
    }
}

void KernelThreadBank::wakeIfRequestsWait() {
    if (std::ranges::any_of(mFinishedRequests, [](const std::atomic<int32_t>& count) { return count > 0; })) {
        wakeThread();
    }
}

void KernelThreadBank::stopStreaming(bool bHandleStreamBroken) {
    DbgPrint("KernelThreadBank::stopStreaming bHandleStreamBroken:%d\n", bHandleStreamBroken);
    if (mReqHandleStreamBroken1 != 0) {
        DbgPrint("KernelThreadBank::handleStreamBroken ... already in in progress(1)\n");
        return;
    }
    int32_t none = 0;
    if (!mStreamBrokenCount.compare_exchange_strong(none, 1)) {
        DbgPrint("KernelThreadBank::handleStreamBroken ... already in in progress\n");
        return;
    }
    DbgPrint("KernelThreadBank::handleStreamBroken ... queued\n");
    wakeThread();
}

void KernelThreadBank::onWake() {
    if (mStreamBrokenCount > 0) {
        doHandleStreamBroken();
    } else {
        service();
    }
}

void KernelThreadBank::service() {
    const UsageGate::Use pass(mOwner->realTimeGate());
    if (!pass) {
        return;
    }

    // A request's block is free again only after a pass has been over it. Requests that finish from here on therefore
    // wait for the next wake: replacing them now could find no block, and leave a hole in the stream.
    std::array<int32_t, kStreamCount> finished{};
    for (size_t stream = 0; stream < kStreamCount; ++stream) {
        if (mFinishedRequests[stream] != 0) {
            finished[stream] = mFinishedRequests[stream].exchange(0);
        }
    }

    if (const RtsFunc function = mRtsFunc) {
        function(*mOwner);
    }

    for (size_t stream = 0; stream < kStreamCount; ++stream) {
        for (int32_t request = 0; request < finished[stream]; ++request) {
            resubmit(static_cast<Stream>(stream));
        }
    }
}

void KernelThreadBank::resubmit(Stream stream) {
    switch (stream) {
    case Stream::KeepAlive:
        mOwner->initNextTransactionKeepAlive();
        break;
    case Stream::Feedback:
        mOwner->initNextTransactionFeedback();
        break;
    case Stream::IsocIn:
        mOwner->initNextTransactionIn();
        break;
    case Stream::IsocOut:
        mOwner->initNextTransactionOut();
        break;
    case Stream::BulkIn:
        mOwner->bulkAudioIn();
        break;
    case Stream::BulkOut:
        mOwner->bulkAudioOut();
        break;
    }
}

void KernelThreadBank::doHandleStreamBroken() {
    DbgPrint("****KernelThreadBank::doHandleStreamBroken() mReqHandleStreamBroken1:%d\n",
             mReqHandleStreamBroken1.load());
    ZkKernelDevice& kernelDevice = mOwner->kernelDevice();
    const KernelDispatchLock lock(kernelDevice);

    ++mReqHandleStreamBroken1;
    DbgPrint("******************** ENTER KernelThreadBank::doHandleStreamBroken()\n");
    kernelDevice.handleStreamBroken();
    DbgPrint("******************** EXIT KernelThreadBank::doHandleStreamBroken()\n");
    --mStreamBrokenCount;
    --mReqHandleStreamBroken1;

    kernelDevice.MME_STC_NOTIFY(STC_STREAM_BROKEN, 0);
    mOwner->stcNotify(STC_STREAM_BROKEN, 0);
}

void KernelThreadBank::Thread::init(KernelThreadBank* bank) {
    mBank = bank;
    mStop = false;
    mWakePending = false;
    KeInitializeEvent(&mEvent, SynchronizationEvent, FALSE);
}

bool KernelThreadBank::Thread::start() {
    return mSystemThread.start(run, this);
}

void KernelThreadBank::Thread::stop() {
    if (!exists()) {
        return;
    }
    mStop = true;
    KeSetEvent(&mEvent, IO_NO_INCREMENT, FALSE);
    mSystemThread.join();
}

void KernelThreadBank::Thread::wake() {
    if (!mWakePending.exchange(true)) {
        KeSetEvent(&mEvent, IO_NO_INCREMENT, FALSE);
    }
}

void KernelThreadBank::Thread::run(void* context) {
    DbgPrint("KernelThreadBank::Thread::run\n");
    static_cast<Thread*>(context)->loop();
}

void KernelThreadBank::Thread::loop() {
    DbgPrint("enter KernelThreadBank::Thread::loop()\n");
    KeSetPriorityThread(reinterpret_cast<PKTHREAD>(KeGetCurrentThread()), kThreadPriority);
    while (!mStop) {
        KeWaitForEvent(&mEvent, kWaitForever, WaitId::ThreadWake);
        mWakePending = false;
        mBank->onWake();
    }
    DbgPrint("exit KernelThreadBank::Thread::loop()\n");
}
