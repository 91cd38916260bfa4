// The real process as the simulated kernel sees it: a Process whose threads and events are stand-ins for real ones.
// Used on simulated threads only.
#pragma once

#include <map>
#include <memory>

#include "simulator/kernel/apcs.h"
#include "simulator/kernel/machine.h"

namespace sim {

class RealObject;

class RealProcess {
public:
    RealProcess();

    Process& process() { return mProcess; }

    // What a driver has last set a real thread's priority to, or where Windows starts a thread of a process of normal
    // priority.
    KPRIORITY priorityOf(uint32_t threadId) const;

private:
    static void deliverApc(uintptr_t unused);

    void* standInFor(HANDLE handle);
    void* standInForThread(uint32_t id);
    void forgetThread(uint32_t id);
    static void* standInForEvent(std::shared_ptr<RealObject> event, HANDLE handle);

    // Those that a driver holds a reference to.
    std::map<uint32_t, Thread*> mThreads;
    // A thread keeps its priority when a driver lets go of it, and has it again when a driver takes it up again.
    std::map<uint32_t, KPRIORITY> mPriorities;
    Process mProcess;
};

}  // namespace sim
