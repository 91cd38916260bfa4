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

private:
    static void deliverApc(uintptr_t unused);

    void* standInFor(HANDLE handle);
    void* standInForThread(uint32_t id);
    static void* standInForEvent(std::shared_ptr<RealObject> event, HANDLE handle);

    // Those that a driver holds a reference to.
    std::map<uint32_t, Thread*> mThreads;
    Process mProcess;
};

}  // namespace sim
