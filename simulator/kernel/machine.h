// A simulated Windows machine. There is one at a time, and the kernel's functions all act on it.
//
// The thread that makes the machine becomes its first simulated thread: a test calls the kernel, a driver or a Process
// directly, at PASSIVE_LEVEL, and the other threads run while it waits and at its kernel calls. The seed picks which.
// The clock moves only when all threads wait.
#pragma once

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "simulator/kernel/clock.h"
#include "simulator/kernel/debug_log.h"
#include "simulator/kernel/drivers.h"
#include "simulator/kernel/kernel_call.h"
#include "simulator/kernel/plug_and_play.h"
#include "simulator/kernel/process.h"
#include "simulator/kernel/registry.h"
#include "simulator/kernel/thread.h"
#include "simulator/kernel/timer.h"
#include "simulator/kernel/violation.h"

namespace sim {

class IoManager;
class Memory;
class Objects;
class Scheduler;

// Fresh pool, pages that Windows does not clear, and system buffers are full of this.
constexpr uint8_t kGarbage = 0xA5;

// SIM_SEED from the environment, or 1. Throws std::invalid_argument if it is not a decimal number.
uint64_t defaultSeed();

struct MachineOptions {
    uint64_t seed = defaultSeed();
    // Now and then a thread below DISPATCH_LEVEL loses up to this much time at a kernel call, so that timers strike in
    // the middle of its work.
    Duration jitter = {};
    // The processors that run the callbacks of timers at DISPATCH_LEVEL: the bus's completions and the drivers' DPCs.
    // With more than one, a completion or a DPC may begin while another is in its midst; other threads may also run as
    // the simulator enters and leaves each routine that a driver gave it; and now and then a thread below
    // DISPATCH_LEVEL is held at a kernel call until the next timer has struck, if that is due within a bus frame, so
    // that completions land in the middle of its work.
    uint32_t processors = 1;
    // When the test's thread has waited this long without a time-out, the machine counts as deadlocked.
    Duration patience = std::chrono::minutes(2);
    // The USB host controller has been counting frames since long before the machine's clock began.
    uint32_t firstUsbFrame = 600'000;
    // Windows does not promise drivers that they find KeRemoveQueueApc when they look it up.
    bool offersRemoveQueueApc = true;
    // Pass one registry to several machines to have it survive a restart.
    std::shared_ptr<Registry> registry = makeMemoryRegistry();
};

// What the drivers did where they have no time for it: in a system thread of real-time priority, or at DISPATCH_LEVEL.
struct RealTimeRecord {
    // Such a thread's waits on the object that it first waited on, where it rests between its passes.
    size_t passes = 0;
    size_t otherWaits = 0;
    size_t allocations = 0;
};

class Machine {
public:
    explicit Machine(MachineOptions options = {});
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    // Shuts down, if that is still to do.
    ~Machine();

    // Ends the processes and spawned threads, removes the devices and unloads the drivers. Whatever is left then (pool,
    // MDLs, IRPs, mappings, handles, references, threads, timers) is a violation.
    void shutDown();
    // For destructors: hands a violation to the reporter.
    void shutDown(std::nothrow_t) noexcept;
    bool isHalted() const;

    // --- Time and threads ---

    Time now() const;
    void sleep(Duration duration);
    // Sleeps in steps until the condition holds. False if it still does not when the time is up.
    bool sleepUntil(const std::function<bool()>& condition, Duration limit,
                    Duration step = std::chrono::milliseconds(1));
    // A system thread. If it is asleep when the machine shuts down, it is ended.
    Thread& spawn(std::string name, std::function<void()> body);
    void join(Thread& thread);
    Thread& currentThread();
    // The living threads that drivers have created and raised into the real-time range, oldest first.
    std::vector<Thread*> realTimeThreads() const;
    // The seed's next number below `bound`.
    uint64_t random(uint64_t bound);
    const MachineOptions& options() const { return mOptions; }

    // --- The parts that a test talks to ---

    Drivers& drivers() { return *mDrivers; }
    PlugAndPlay& plugAndPlay() { return *mPlugAndPlay; }
    Registry& registry() const { return *mOptions.registry; }
    DebugLog& debugLog() { return mDebugLog; }

    // Makes something that the machine owns, and destroys after its shutdown, the latest first.
    template <typename T, typename... Arguments>
    T& add(Arguments&&... arguments) {
        auto made = std::make_shared<T>(std::forward<Arguments>(arguments)...);
        mOwned.emplace_back(typeid(T), made);
        return *made;
    }

    // The machine's one T, made at the first call. This is how a function that drivers import finds its state.
    template <typename T>
    T& extension() {
        for (const auto& [type, owned] : mOwned) {
            if (type == typeid(T)) {
                return *static_cast<T*>(owned.get());
            }
        }
        return add<T>();
    }

    // --- Faults ---

    // The n-th allocation from now fails (1 is the next, 0 none). Everything counts that can run out on Windows: pool,
    // pages, MDLs, mappings, IRPs, device objects and threads.
    void failAllocation(size_t n);
    bool hasFailedAllocation() const { return mAllocationFailed; }
    size_t allocationCount() const { return mAllocations; }
    // For the simulator's own allocators: counts one allocation and tells whether it may succeed.
    bool mayAllocate();

    // --- Measures ---

    // The pool blocks, pages, MDLs, mappings and IRPs that are out, and the bytes in the first two.
    size_t resourcesInUse() const;
    size_t bytesInUse() const;
    // Assign {} to it when the stream has settled.
    RealTimeRecord& realTimeRecord() { return mRealTimeRecord; }
    // From now on adds up the real time spent in the drivers' images, leaving out the simulator's.
    void startDriverStopwatch();
    Duration driverTime() const;

    // --- For the kernel ---

    Scheduler& scheduler() { return *mScheduler; }
    Memory& memory() { return *mMemory; }
    Objects& objects() { return *mObjects; }
    IoManager& io() { return *mIo; }

private:
    void endSpawnedThreads();
    void requireNothingLeft();

    MachineOptions mOptions;
    DebugLog mDebugLog;
    std::unique_ptr<Objects> mObjects;
    std::unique_ptr<Memory> mMemory;
    std::unique_ptr<Scheduler> mScheduler;
    std::unique_ptr<IoManager> mIo;
    std::unique_ptr<Drivers> mDrivers;
    std::unique_ptr<PlugAndPlay> mPlugAndPlay;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> mOwned;
    std::vector<std::shared_ptr<Thread>> mSpawned;
    RealTimeRecord mRealTimeRecord;
    size_t mAllocations = 0;
    size_t mFailingAllocation = 0;
    bool mAllocationFailed = false;
    bool mShutDown = false;
};

bool hasMachine();
Machine& machine();

}  // namespace sim
