// One system thread. Its owner starts it and joins it at PASSIVE_LEVEL, from one thread at a time, and has its own way
// of telling it to end.
#pragma once

#include "platform/kernel.h"

class SystemThread {
public:
    using Routine = void (*)(void* context);

    SystemThread() = default;
    SystemThread(const SystemThread&) = delete;
    SystemThread& operator=(const SystemThread&) = delete;

    // The thread ends when the routine returns.
    bool start(Routine routine, void* context);
    // Waits for that end, except above PASSIVE_LEVEL. Does nothing without a thread.
    void join();

    // True from a successful start() to join().
    bool exists() const { return mThread != nullptr; }

private:
    static void NTAPI run(void* self);

    Routine mRoutine = nullptr;
    void* mContext = nullptr;
    void* mThread = nullptr;
};
