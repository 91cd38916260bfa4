// A simulated thread. The machine behaves as if each had a processor of its own, so neither priority nor IRQL keeps
// another thread from running; but only one runs at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "simulator/kernel/clock.h"

namespace sim {

class Fiber;
struct FaultHandler;
struct ProcessObject;

// Thrown from a wait to end a thread whose process exits or whose machine shuts down.
struct ThreadExit {};

class Thread {
public:
    explicit Thread(std::string name);
    ~Thread();

    const std::string& name() const { return mName; }
    KPRIORITY priority() const { return mPriority; }
    bool isRealTime() const { return startRoutine != nullptr && mPriority >= LOW_REALTIME_PRIORITY; }
    bool hasEnded() const { return header.SignalState != 0; }
    size_t queuedApcs() const { return apcs.size(); }

    // The thread does not run for this long, whatever wakes it.
    void makeLate(Duration lateness);

    // --- For the kernel ---

    void setPriority(KPRIORITY priority) { mPriority = priority; }

    // First, since this is what a driver waits on.
    DISPATCHER_HEADER header = {};
    uint32_t id = 0;
    std::function<void()> body;
    // Set for the threads that drivers create.
    PKSTART_ROUTINE startRoutine = nullptr;
    std::unique_ptr<Fiber> fiber;
    ProcessObject* home = nullptr;
    ProcessObject* process = nullptr;
    KIRQL irql = PASSIVE_LEVEL;
    int heldMutexes = 0;
    int heldSpinLocks = 0;
    int uninterrupted = 0;
    bool inDriver = false;
    // The routines of drivers that the thread is in, the innermost last.
    std::vector<const void*> driverRoutines;
    FaultHandler* faultHandler = nullptr;

    bool waiting = false;
    const void* waitObject = nullptr;
    // An object serves its waiters in the order in which they came.
    uint64_t waitTicket = 0;
    bool waitIsAlertable = false;
    bool waitEndsOnExit = false;
    NTSTATUS waitStatus = STATUS_SUCCESS;
    Time waitDeadline = kForever;
    Time waitingSince = {};
    // Somebody outside the machine depends on this thread, so a wait of it that goes on and on is a deadlock.
    bool isWatched = false;
    Time notBefore = {};
    // It has been held at a kernel call until a timer struck, since it last waited.
    bool heldForATimer = false;
    // What a real-time thread waits on between its passes.
    const void* idleObject = nullptr;

    bool exitRequested = false;
    bool unwinding = false;
    bool takesApcs = true;
    std::vector<KAPC*> apcs;
    // For the stand-in of a thread that runs outside the machine.
    std::function<void()> onApcQueued;

private:
    std::string mName;
    KPRIORITY mPriority = 8;
};

}  // namespace sim
