// The real-time thread of one device. Completion routines only count their finished requests here; the thread runs the
// stream's service function and then submits a new request for each one counted. It also runs the recovery of a broken
// stream, which a completion routine cannot.
//
// Owned by ZkDevice. Counting, waking and removing the service function are safe at up to DISPATCH_LEVEL; the rest
// needs PASSIVE_LEVEL.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/kernel.h"
#include "usbdriver/kernel/system_thread.h"

class ZkDevice;

using RtsFunc = void (*)(ZkDevice& device);

class KernelThreadBank {
public:
    // In the order in which their requests are submitted again: first those that pace the thread.
    enum class Stream : uint8_t { KeepAlive, Feedback, IsocIn, IsocOut, BulkIn, BulkOut };

    bool init(ZkDevice* owner, bool withThread);

    // Ends the thread and waits for it. Harmless without one.
    void stop() { mThread.stop(); }
    bool hasThread() const { return mThread.exists(); }

    // Null also forgets the counted requests, whose stream is over.
    void setRtsFunc(RtsFunc function);

    void countRequest(Stream stream) { ++mFinishedRequests[static_cast<size_t>(stream)]; }
    // Whether requests of the stream have finished and wait for the next wake.
    bool hasCountedRequests(Stream stream) const { return mFinishedRequests[static_cast<size_t>(stream)] > 0; }
    void wakeThread() { mThread.wake(); }

    // For requests that finished while their stream was still being started, and whose wake was therefore in vain.
    void wakeIfRequestsWait();

    // Queues the recovery of a stream that has just been stopped, unless one is under way.
    void stopStreaming(bool bHandleStreamBroken);

private:
    static constexpr size_t kStreamCount = static_cast<size_t>(Stream::BulkOut) + 1;

    class Thread {
    public:
        void init(KernelThreadBank* bank);
        bool start();
        void stop();
        void wake();
        bool exists() const { return mSystemThread.exists(); }

    private:
        static void run(void* context);
        void loop();

        KernelThreadBank* mBank = nullptr;
        SystemThread mSystemThread;
        std::atomic<bool> mStop = false;
        KEVENT mEvent{};
        std::atomic<bool> mWakePending = false;
    };

    void onWake();
    void service();
    void resubmit(Stream stream);
    void doHandleStreamBroken();

    std::array<std::atomic<int32_t>, kStreamCount> mFinishedRequests{};
    std::atomic<RtsFunc> mRtsFunc = nullptr;
    ZkDevice* mOwner = nullptr;
    Thread mThread;
    std::atomic<int32_t> mStreamBrokenCount = 0;
    std::atomic<int32_t> mReqHandleStreamBroken1 = 0;
};
