// Where the process's real threads meet the one thread that runs the simulated kernel. They hand it calls, and it asks
// here how far the clock may move: not at all while a client that the driver has woken is still at work, so that a busy
// computer makes the simulation slow but never makes a client late.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "simulator/win32/real_objects.h"

namespace sim {

class Gateway {
public:
    struct Call {
        const std::function<void()>& job;
        uint32_t caller = 0;
        bool finished = false;
    };

    // What the kernel is to do now that all its threads wait.
    struct Orders {
        Time clock;
        Call* call = nullptr;
        bool shutDown = false;
    };

    // --- For real threads ---

    // Waits for the job. False if the machine has halted or shut down before the job's end.
    bool call(const std::function<void()>& job);
    Time now() const { return mNow; }
    void keepRealTime();
    void requestShutDown();
    // Throws what has halted the machine, if anything has.
    void rethrowFailure();

    // The thread has done what an APC woke it for.
    void leaveApc();
    // Brackets a real wait, during which the thread does not hold up the clock.
    void setBlocked(bool blocked);
    // The thread is about to wait for this event, having done what it was last woken for, unless `isSet` says that it
    // has been woken again. Answers that.
    bool returnToEvent(void* event, const std::function<bool()>& isSet);

    // --- For the kernel ---

    Orders awaitOrders(Time now, Time nextEvent);
    void finish(Call& call);
    void wakeByApc(uint32_t threadId, void (*routine)(uintptr_t));
    // `handle` is what the process itself calls the event.
    void wakeByEvent(const RealObject& event, void* handle);
    // Turns away all calls, those in progress included, and waits until the machine is told to shut down.
    void fail(std::exception_ptr failure);

private:
    using RealClock = std::chrono::steady_clock;

    // A thread that the driver wakes.
    struct Client {
        std::shared_ptr<RealObject> thread;
        void* event = nullptr;
        int apcs = 0;
        bool eventIsSet = false;
        bool blocked = false;
        RealClock::time_point runningSince = {};
    };

    Client& client(uint32_t threadId);
    void markBlocked(uint32_t threadId, bool blocked);
    bool isClockHeld() const;
    void forgetEndedClients();
    Time realTimeLimit(Time now);
    Orders moveClock(Time to);

    Monitor mMonitor;
    std::deque<Call*> mWaitingCalls;
    size_t mCallsInProgress = 0;
    std::map<uint32_t, Client> mClients;
    std::atomic<Time> mNow = Time();
    bool mKeepsRealTime = false;
    // The moment of real time to which the clock's zero corresponds.
    RealClock::time_point mOrigin;
    bool mShuttingDown = false;
    bool mClosed = false;
    std::exception_ptr mFailure;
};

// Null while there is no Win32Machine.
std::shared_ptr<Gateway> currentGateway();
void setCurrentGateway(std::shared_ptr<Gateway> gateway);

}  // namespace sim
