// The device's thread for work that completion routines and the real-time thread may not do themselves, because it
// waits, locks the device or talks to it. ZkKernelDevice owns it, starts and stops it at PASSIVE_LEVEL; anyone may post
// to it up to DISPATCH_LEVEL.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel.h"
#include "shared/kernel/spin_lock.h"
#include "usbdriver/kernel/byte_fifo.h"
#include "usbdriver/kernel/system_thread.h"

enum WorkCode : uint8_t {
    WORK_RESUME_MME = 2,
    WORK_TIMED_CALL_ATTACH_MME = 3,
    WORK_RESET_MIDI_IN = 4,
    WORK_RESTART_STREAM = 5,
    WORK_CALL_REPLUG = 6,
    WORK_STOP_STREAM_AFTER_HW_ERROR = 7,
    WORK_CYCLE_PORT_AFTER_WAKE = 8,
    WORK_RESET_MIDI_OUT = 9,
};

class KernelWorkThread {
public:
    using Handler = void (*)(WorkCode code, void* context);

    bool init(Handler handler, void* context);
    // False, and the code is lost, when no thread runs or 256 codes are waiting.
    bool post(WorkCode code);
    // Lets the current item finish and drops those that wait.
    void stop();

    bool isRunning() const { return mRunning; }

private:
    void loop();

    Handler mHandler = nullptr;
    void* mContext = nullptr;
    SystemThread mThread;
    std::atomic<bool> mRunning{false};
    KEVENT mWakeEvent{};
    // The queue takes one writer at a time, and posts come from every processor.
    SpinLock mPostLock;
    ByteFifo mCodes;
};
