// Runs the simulated threads, each on a fiber, and keeps the clock. There is no thread of its own behind it: whichever
// thread gives up the processor picks the next, and moves the clock if none can run.
#pragma once

#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "simulator/kernel/machine.h"

namespace sim {

// The types of dispatcher objects, as Windows numbers them. The first two are those of EVENT_TYPE.
enum class Waitable : UCHAR { NotificationEvent = 0, SynchronizationEvent = 1, Mutex = 2, Thread = 6, Timer = 8 };

void initializeHeader(DISPATCHER_HEADER& header, Waitable type, LONG state);
void requireInitialized(const DISPATCHER_HEADER& header);

struct WaitOptions {
    // A user APC ends the wait with STATUS_USER_APC.
    bool alertable = false;
    // A request to exit ends it with STATUS_THREAD_IS_TERMINATING.
    bool endsOnExit = false;
};

class Scheduler {
public:
    // Adopts the calling thread as the machine's first.
    explicit Scheduler(const MachineOptions& options);
    ~Scheduler();

    Time now() const { return mNow; }
    Thread& current() const { return *mCurrent; }
    const std::vector<std::shared_ptr<Thread>>& threads() const { return mThreads; }
    uint64_t random(uint64_t bound) { return mRandom() % bound; }

    // --- Threads ---

    std::shared_ptr<Thread> start(std::string name, ProcessObject& process, std::function<void()> body);
    [[noreturn]] void endCurrent();
    void requestExit(Thread& thread);
    // Throws ThreadExit if the current thread has been asked to exit.
    void exitIfRequested();
    void offerSwitch();

    // --- Waits ---

    // Without an object it is a sleep.
    NTSTATUS wait(DISPATCHER_HEADER* object, Duration timeout = kForever, WaitOptions options = {});
    void signal(DISPATCHER_HEADER& object);
    // For waits on something that is no dispatcher object.
    void blockOn(const void* address);
    void wakeAllOn(const void* address);
    void wake(Thread& thread, NTSTATUS status);

    // --- Timers ---

    // One thread for each of the machine's processors.
    void startTimerThreads();
    // Whether callbacks of timers may run side by side, and routines of drivers be left at their entry and exit.
    bool hasSeveralProcessors() const { return mProcessors.size() > 1; }
    void setTimer(Timer& timer, Time due);
    void cancelTimer(Timer& timer);

    // For a machine with a world outside it. The hook is called whenever all threads wait, with the time of the next
    // event (kForever if there is none), and answers how far the clock may move. It may block, and may wake threads.
    void setIdleHook(std::function<Time(Time next)> hook) { mIdleHook = std::move(hook); }

    // --- Halting ---

    [[noreturn]] void halt(std::string text);
    // Halts without a violation.
    void switchOff();
    bool isHalted() const { return mHalted; }
    // For the calls that would wait on a halted machine: throws its violation again, unless one is already under way.
    void rethrowViolation() const;
    std::string describeThreads() const;

    // --- The drivers' stopwatch ---

    // Answers what the current thread was before.
    bool setInDriver(bool inDriver);
    void startStopwatch();
    Duration driverTime() const;

private:
    struct Stopwatch {
        bool running = false;
        std::chrono::steady_clock::time_point start;
        uint64_t startCycle = 0;
        uint64_t lastEntryCycle = 0;
        uint64_t driverCycles = 0;
        uint64_t stretches = 0;
        uint64_t emptyStretchCycles = 0;
    };

    static void runThread();
    std::shared_ptr<Thread> adopt(std::string name, ProcessObject& process, std::unique_ptr<Fiber> fiber);
    NTSTATUS block(const void* object, Time deadline, WaitOptions options);
    Thread* longestWaiterOn(const void* object) const;
    void dispatch();
    bool canRun(const Thread& thread) const { return !thread.waiting && thread.notBefore <= mNow; }
    Thread* pickRunnable();
    Time nextEvent() const;
    void advanceClock();
    void switchTo(Thread& next);
    void runTimers();

    std::mt19937_64 mRandom;
    // One kernel call in this many offers a switch. Seeds differ in it, since some races need a long run of one thread.
    uint64_t mStickiness;
    Duration mJitter;
    Duration mPatience;
    Time mNow = {};
    uint64_t mCallsAtThisTime = 0;

    std::vector<std::shared_ptr<Thread>> mThreads;
    // A thread cannot free the stack that it runs on.
    std::shared_ptr<Thread> mLastEnded;
    Thread* mFirst = nullptr;
    Thread* mCurrent = nullptr;
    size_t mAwake = 0;
    uint32_t mLastThreadId = 0;
    uint64_t mLastWaitTicket = 0;

    std::vector<Timer*> mTimers;
    uint32_t mProcessorCount;
    std::vector<Thread*> mProcessors;
    std::function<Time(Time)> mIdleHook;

    bool mHalted = false;
    std::string mViolation;
    Stopwatch mStopwatch;
};

inline Scheduler& scheduler() {
    return machine().scheduler();
}

}  // namespace sim
