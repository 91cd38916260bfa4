/*
 * Sets up and takes down the single simulated machine behind machine(), passing time, threads and
 * randomness on to the scheduler and memory figures to Memory. The constructor makes the parts and
 * then starts their threads; shutDown ends processes, spawned threads, devices and drivers in that
 * order and last looks for what is left. A thread from spawn stays in mSpawned until
 * endSpawnedThreads moves it to mOwned, which the destructor empties from the back. mayAllocate
 * counts allocations and fails the one that failAllocation chose.
 */
#include "simulator/kernel/machine.h"

#include <charconv>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "simulator/kernel/io_manager.h"
#include "simulator/kernel/kernel_timers.h"
#include "simulator/kernel/memory.h"
#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"

namespace sim {
namespace {

constexpr int kJittersToEnd = 16;

Machine* theMachine = nullptr;

}  // namespace

bool hasMachine() {
    return theMachine != nullptr;
}

Machine& machine() {
    require(hasMachine(), "the kernel is called, but there is no machine");
    return *theMachine;
}

// A seed that is no number would quietly run another schedule than the one that the user means to repeat.
uint64_t defaultSeed() {
    const char* const text = std::getenv("SIM_SEED");
    if (text == nullptr) {
        return 1;
    }
    const std::string_view seed = text;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(seed.data(), seed.data() + seed.size(), value);
    // from_chars skips no white space and takes no sign for an unsigned type, so " 7", "-1" and
    // "7x" are all refused, as is a number beyond 64 bits.
    if (seed.empty() || error != std::errc() || end != seed.data() + seed.size()) {
        throw std::invalid_argument("SIM_SEED takes a whole number, as a failure prints it, not '" + std::string(seed) +
                                    "'");
    }
    return value;
}

Machine::Machine(MachineOptions options) : mOptions(std::move(options)) {
    if (hasMachine()) {
        throw std::logic_error("there can be only one machine at a time");
    }
    // Set before the parts are made, so that machine() already answers while they are built and
    // their threads start.
    theMachine = this;
    mObjects = std::make_unique<Objects>();
    mMemory = std::make_unique<Memory>();
    mScheduler = std::make_unique<Scheduler>(mOptions);
    mIo = std::make_unique<IoManager>();
    mDrivers = std::make_unique<Drivers>();
    mPlugAndPlay = std::make_unique<PlugAndPlay>();
    mScheduler->startTimerThreads();
    mPlugAndPlay->startThread();
    // Made before anything that a test adds, and therefore destroyed after it: Memory::free still
    // needs the timers for its checks.
    add<KernelTimers>();
}

Machine::~Machine() {
    // Why a test was cut short matters more than what it left behind.
    if (std::uncaught_exceptions() == 0) {
        shutDown(std::nothrow);
    }
    mScheduler->switchOff();
    while (!mOwned.empty()) {
        // The entry leaves the list before its object dies, so a destructor that calls extension()
        // or add() finds mOwned in order. The loop also takes whatever is added meanwhile.
        const std::shared_ptr<void> last = std::move(mOwned.back().second);
        mOwned.pop_back();
    }
    theMachine = nullptr;
}

void Machine::shutDown() {
    if (isHalted() || std::exchange(mShutDown, true)) {
        return;
    }
    // A failure that is still pending must not strike during the teardown. Zero keeps
    // mAllocationFailed as it is.
    failAllocation(0);
    for (const auto& process : mObjects->userProcesses()) {
        exitProcess(*process);
    }
    endSpawnedThreads();
    mPlugAndPlay->removeAll();
    // Ends the threads that were spawned since the first call; with none it returns at once.
    endSpawnedThreads();
    // Threads that have nothing left to do but to end get their turn.
    sleep(mOptions.jitter * kJittersToEnd);
    mDrivers->unloadAll();
    requireNothingLeft();
}

void Machine::shutDown(std::nothrow_t /*tag*/) noexcept {
    try {
        shutDown();
    } catch (const Violation& found) {
        report(found);
    }
}

void Machine::endSpawnedThreads() {
    while (!mSpawned.empty()) {
        for (const auto& thread : mSpawned) {
            mScheduler->requestExit(*thread);
        }
        Thread& last = *mSpawned.back();
        // The thread leaves mSpawned before the join, because others run during that wait and may
        // spawn more. mOwned keeps it alive, so references that spawn returned stay valid until
        // the machine is destroyed.
        mOwned.emplace_back(typeid(Thread), std::move(mSpawned.back()));
        mSpawned.pop_back();
        join(last);
    }
}

void Machine::requireNothingLeft() {
    std::string left = mMemory->describeLeftovers() + mObjects->describeLeftovers();
    if (kernelTimers().anyAt([](const void*) { return true; })) {
        left += "  a timer that is set\n";
    }
    if (!left.empty()) {
        violation("all drivers are unloaded, and this is left:\n" + left);
    }
}

bool Machine::isHalted() const {
    return mScheduler->isHalted();
}

// --- Time and threads ---

Time Machine::now() const {
    return mScheduler->now();
}

void Machine::sleep(Duration duration) {
    require(currentThread().irql < DISPATCH_LEVEL || isHalted(), "a thread sleeps at DISPATCH_LEVEL");
    mScheduler->wait(nullptr, duration, {.endsOnExit = true});
    mScheduler->exitIfRequested();
}

bool Machine::sleepUntil(const std::function<bool()>& condition, Duration limit, Duration step) {
    // The condition is asked before the time is checked, so a limit of 5 ms with steps of 2 ms
    // gives it a last chance at 6 ms.
    for (const Time start = now(); !condition(); sleep(step)) {
        if (now() - start >= limit || isHalted()) {
            return false;
        }
    }
    return true;
}

Thread& Machine::spawn(std::string name, std::function<void()> body) {
    return *mSpawned.emplace_back(mScheduler->start(std::move(name), mObjects->systemProcess(), std::move(body)));
}

void Machine::join(Thread& thread) {
    mScheduler->wait(&thread.header);
}

Thread& Machine::currentThread() {
    return mScheduler->current();
}

std::vector<Thread*> Machine::realTimeThreads() const {
    std::vector<Thread*> found;
    for (const auto& thread : mScheduler->threads()) {
        if (thread->isRealTime()) {
            found.push_back(thread.get());
        }
    }
    return found;
}

uint64_t Machine::random(uint64_t bound) {
    return mScheduler->random(bound);
}

// --- Faults and measures ---

void Machine::failAllocation(size_t n) {
    // After 40 allocations, n = 1 sets 41, which the next mayAllocate reaches. Zero matches no
    // count, since mayAllocate increments before it compares.
    mFailingAllocation = n != 0 ? mAllocations + n : 0;
    mAllocationFailed = mAllocationFailed && n == 0;
}

bool Machine::mayAllocate() {
    if (currentThread().irql >= DISPATCH_LEVEL || currentThread().isRealTime()) {
        // Counted even if the allocation is then made to fail, as the attempt itself is what the
        // record is about.
        ++mRealTimeRecord.allocations;
    }
    const bool fails = ++mAllocations == mFailingAllocation;
    mAllocationFailed = mAllocationFailed || fails;
    return !fails;
}

size_t Machine::resourcesInUse() const {
    return mMemory->resourcesInUse();
}

size_t Machine::bytesInUse() const {
    return mMemory->bytesInUse();
}

void Machine::startDriverStopwatch() {
    mScheduler->startStopwatch();
}

Duration Machine::driverTime() const {
    return mScheduler->driverTime();
}

}  // namespace sim
