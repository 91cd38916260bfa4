/*
 * Runs simulated threads as fibers, one at a time, in a simulated time that stands still as long
 * as one of them can run. A thread gives way in offerSwitch or block; both lead to dispatch, which
 * picks a runnable thread by chance or, if there is none, moves the clock to the next deadline.
 * Waits end through wake, called for a signal, a time-out or a requested exit, and mAwake must
 * always match the number of threads that are not waiting. Timer callbacks run on threads of the
 * scheduler's own. After a halt, control returns to the first thread, which throws the violation.
 */
#include "simulator/kernel/scheduler.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "simulator/kernel/apcs.h"
#include "simulator/kernel/host.h"
#include "simulator/kernel/objects.h"

namespace sim {
namespace {

// The machine's stickiness is a power of two from 1 to 64, drawn once. At 1, offerSwitch goes to
// dispatch at every offer while another thread is awake; at 64, at about one offer in 64.
constexpr uint64_t kStickinessSteps = 7;
constexpr uint64_t kCallsPerJitter = 32;
// On several processors, a thread now and then stops at a kernel call until the next timer has struck, if that is due
// within a bus frame: as if its processor had been busy, so that completions land in the middle of its work. It stops
// so at most once between two of its waits, since a pass that many of them held up would be late on any machine.
constexpr uint64_t kCallsPerStrike = 32;
constexpr Duration kLongestWaitForAStrike = std::chrono::milliseconds(1);
constexpr uint64_t kMostCallsAtOneTime = 50'000'000;
constexpr uint32_t kThreadIdStep = 4;

Waitable typeOf(const DISPATCHER_HEADER& header) {
    return static_cast<Waitable>(header.Type);
}

// Takes the object for the given thread, which need not be the running one, since signal does this
// on behalf of a waiter. A mutex counts down from 1: its owner may take it again, which brings it
// to 0 and then -1, while others are refused from 0 on. A synchronization event is used up by the
// first taker; other objects stay signalled.
bool tryAcquire(DISPATCHER_HEADER& object, Thread& thread) {
    if (typeOf(object) == Waitable::Mutex) {
        auto& mutex = reinterpret_cast<KMUTEX&>(object);
        auto* const self = reinterpret_cast<PKTHREAD>(&thread);
        if (object.SignalState <= 0 && mutex.OwnerThread != self) {
            return false;
        }
        --object.SignalState;
        mutex.OwnerThread = self;
        ++thread.heldMutexes;
        return true;
    }
    if (object.SignalState <= 0) {
        return false;
    }
    if (typeOf(object) == Waitable::SynchronizationEvent) {
        object.SignalState = 0;
    }
    return true;
}

}  // namespace

void initializeHeader(DISPATCHER_HEADER& header, Waitable type, LONG state) {
    header = {};
    header.Type = static_cast<UCHAR>(type);
    header.SignalState = state;
    InitializeListHead(&header.WaitListHead);
}

// An initialised list head points at itself. A copied header still points into the original, and a
// zeroed one at null, so both are caught. This works because waiters are found by their waitObject
// and are not linked into the list.
void requireInitialized(const DISPATCHER_HEADER& header) {
    require(header.WaitListHead.Flink == &header.WaitListHead,
            "an event, mutex or timer is used that was never initialised, or has been copied or overwritten");
}

Scheduler::Scheduler(const MachineOptions& options)
    : mRandom(options.seed),
      mStickiness(uint64_t{1} << random(kStickinessSteps)),
      mJitter(options.jitter),
      mPatience(options.patience),
      mProcessorCount(std::max<uint32_t>(options.processors, 1)) {
    // The caller becomes the first simulated thread, on the stack it already has, so its fiber is
    // given no function to run. Halting later returns to this thread.
    mFirst = mCurrent = adopt("first", objects().systemProcess(), std::make_unique<Fiber>()).get();
    mFirst->isWatched = true;
}

Scheduler::~Scheduler() {
    // A test may still hold a thread, but not its stack.
    for (const auto& thread : mThreads) {
        thread->fiber.reset();
    }
    if (mLastEnded) {
        mLastEnded->fiber.reset();
    }
}

// --- Threads ---

std::shared_ptr<Thread> Scheduler::adopt(std::string name, ProcessObject& process, std::unique_ptr<Fiber> fiber) {
    auto thread = std::make_shared<Thread>(std::move(name));
    thread->id = mLastThreadId += kThreadIdStep;
    thread->fiber = std::move(fiber);
    // An attachment changes process, while home stays as the mark to return to.
    thread->home = thread->process = &process;
    objects().insert(ObjectKind::Thread, thread);
    mThreads.push_back(thread);
    ++mAwake;
    return thread;
}

std::shared_ptr<Thread> Scheduler::start(std::string name, ProcessObject& process, std::function<void()> body) {
    // The new thread is only made runnable here. Its fiber starts when dispatch picks it, so the
    // body may be filled in afterwards.
    auto thread = adopt(std::move(name), process, std::make_unique<Fiber>(runThread));
    thread->body = std::move(body);
    return thread;
}

void Scheduler::runThread() {
    std::string escaped;
    try {
        scheduler().current().body();
    } catch (const ThreadExit&) {  // NOLINT(bugprone-empty-catch): this is how a thread is ended.
    } catch (const std::exception& exception) {
        escaped = std::string("an exception ended a thread: ") + exception.what();
    }
    // The violation is raised after the handler has been left, because halting switches to another
    // fiber, and the C++ runtime tracks the exceptions being handled by host thread and not by
    // fiber.
    if (!escaped.empty()) {
        violation(std::move(escaped));
    }
    scheduler().endCurrent();
}

// Ends the running thread for good. The checks come first, while the thread is whole; then its
// APCs are run down, those who wait for it are woken, and its reference is given up.
void Scheduler::endCurrent() {
    Thread& self = *mCurrent;
    require(self.irql == PASSIVE_LEVEL, "a thread ends above PASSIVE_LEVEL");
    require(self.heldMutexes == 0, "a thread ends while it holds a mutex");
    require(self.process == self.home, "a thread ends while it is attached to another process");
    runDownApcs(self);
    signal(self.header);
    objects().dereference(&self);

    // A fiber cannot free the stack it runs on. The thread is therefore parked in mLastEnded, and
    // its stack goes when the next thread ends or the scheduler is destroyed. The pointer is
    // copied before the erasure, so the thread outlives its place in the list.
    if (mLastEnded) {
        mLastEnded->fiber.reset();
    }
    const auto place = std::ranges::find(mThreads, &self, &std::shared_ptr<Thread>::get);
    mLastEnded = *place;
    mThreads.erase(place);
    --mAwake;
    dispatch();
    // The thread is no longer in mThreads, so nothing picks it again.
    std::abort();
}

// The thread is not stopped from outside. It is only marked, and roused if its wait allows that;
// it ends itself in exitIfRequested, by an exception that unwinds its stack.
void Scheduler::requestExit(Thread& thread) {
    thread.exitRequested = true;
    if (thread.waiting && thread.waitEndsOnExit) {
        wake(thread, STATUS_THREAD_IS_TERMINATING);
    }
}

void Scheduler::exitIfRequested() {
    // Destructors that run during the unwinding may come here again, and a second exception thrown
    // then would terminate the program.
    if (mCurrent->exitRequested && !mCurrent->unwinding) {
        mCurrent->unwinding = true;
        throw ThreadExit();
    }
}

void Scheduler::offerSwitch() {
    Thread& self = *mCurrent;
    if (mHalted || self.uninterrupted != 0) {
        return;
    }
    // advanceClock resets the count when time moves. A loop that polls without waiting keeps time
    // still, so it reaches the limit instead of hanging the test.
    require(++mCallsAtThisTime < kMostCallsAtOneTime, "a thread spins and never waits");
    if (mJitter > Duration::zero() && self.irql < DISPATCH_LEVEL && random(kCallsPerJitter) == 0) {
        self.makeLate(Duration(random(mJitter.count())));
    }
    if (hasSeveralProcessors() && !self.heldForATimer && self.irql < DISPATCH_LEVEL && !mTimers.empty() &&
        random(kCallsPerStrike) == 0) {
        // The timers are sorted by due time, so the front one strikes next. If it is due in 0.4
        // ms, the thread is held up for just that long; if in 3 ms, or already due, it is not.
        const Duration untilStrike = mTimers.front()->mDue - mNow;
        if (untilStrike > Duration::zero() && untilStrike <= kLongestWaitForAStrike) {
            self.heldForATimer = true;
            self.makeLate(untilStrike);
        }
    }
    // A thread that was just made late must give way at once, whatever the stickiness says.
    if (self.notBefore > mNow || (mAwake > 1 && random(mStickiness) == 0)) {
        dispatch();
    }
}

// Time moves only when no thread can run, and the loop goes on until one can. The choice may fall
// on the current thread, which then simply carries on.
void Scheduler::dispatch() {
    Thread* next = pickRunnable();
    for (; next == nullptr; next = pickRunnable()) {
        advanceClock();
    }
    if (next != mCurrent) {
        switchTo(*next);
    }
}

Thread* Scheduler::pickRunnable() {
    if (mAwake == 0) {
        return nullptr;
    }
    Thread* picked = nullptr;
    uint64_t seen = 0;
    for (const auto& thread : mThreads) {
        if (!canRun(*thread)) {
            continue;
        }
        // The n-th candidate displaces the others with one chance in n, which gives each the same chance.
        ++seen;
        // With three candidates, the first is kept with chance 1/2 at the second and 2/3 at the
        // third, which makes 1/3.
        if (seen == 1 || random(seen) == 0) {
            picked = thread.get();
        }
    }
    return picked;
}

void Scheduler::switchTo(Thread& next) {
    // mCurrent changes before the stacks do, because the next thread resumes inside its own call
    // and relies on it straight away.
    Thread& self = *std::exchange(mCurrent, &next);
    self.fiber->switchTo(*next.fiber);
    // This runs only when the thread is switched to again, perhaps much later. If the machine was
    // halted meanwhile, this is where the first thread learns of it.
    if (mHalted) {
        throw Violation(mViolation);
    }
}

// --- The clock ---

Time Scheduler::nextEvent() const {
    // Timers need no separate look: an idle timer thread waits with the earliest due time as its
    // deadline. A thread that is awake but late counts with the time from which it may run.
    Time next = kForever;
    for (const auto& thread : mThreads) {
        next = std::min(next, thread->waiting ? thread->waitDeadline : thread->notBefore);
    }
    return next;
}

void Scheduler::advanceClock() {
    // A hook is given the time of the next event, and its answer is used instead. The clock does
    // not go back if that answer lies in the past.
    const Time next = mIdleHook ? mIdleHook(nextEvent()) : nextEvent();
    if (next == kForever) {
        violation("deadlock: every thread waits, and none with a time-out\n" + describeThreads());
    }
    if (next > mNow) {
        mNow = next;
        mCallsAtThisTime = 0;
    }
    for (const auto& thread : mThreads) {
        if (!thread->waiting) {
            continue;
        }
        if (thread->waitDeadline <= mNow) {
            wake(*thread, STATUS_TIMEOUT);
        } else if (thread->isWatched && thread->waitDeadline == kForever && mNow - thread->waitingSince > mPatience) {
            // Timers and other threads' time-outs can keep the clock moving for ever, so the check
            // above would miss a watched thread that nobody wakes.
            violation("deadlock: a thread has waited for longer than its patience\n" + describeThreads());
        }
    }
}

// --- Waits ---

NTSTATUS Scheduler::wait(DISPATCHER_HEADER* object, Duration timeout, WaitOptions options) {
    Thread& self = *mCurrent;
    // An object that can be had at once wins over a requested exit, a pending APC and a time-out
    // of zero, so a zero time-out serves to poll.
    if (object != nullptr && tryAcquire(*object, self)) {
        return STATUS_SUCCESS;
    }
    if (options.endsOnExit && self.exitRequested) {
        return STATUS_THREAD_IS_TERMINATING;
    }
    if (options.alertable && !self.apcs.empty()) {
        return STATUS_USER_APC;
    }
    // A sleep for no time still lets every other thread run until it waits.
    if (object != nullptr && timeout <= Duration::zero()) {
        return STATUS_TIMEOUT;
    }
    // Comparing with the time that remains avoids an overflow: at time 5, a time-out of kForever
    // is not below kForever - 5, so the deadline is kForever and not a wrapped sum.
    return block(object, timeout < kForever - mNow ? mNow + timeout : kForever, options);
}

NTSTATUS Scheduler::block(const void* object, Time deadline, WaitOptions options) {
    // After a halt there is no other thread to wait for. The violation is thrown again or, if the
    // stack is already unwinding or the machine was just switched off, the wait answers at once.
    if (mHalted) {
        rethrowViolation();
        return STATUS_TIMEOUT;
    }
    Thread& self = *mCurrent;
    self.heldForATimer = false;
    self.waiting = true;
    self.waitObject = object;
    self.waitDeadline = deadline;
    self.waitingSince = mNow;
    self.waitIsAlertable = options.alertable;
    self.waitEndsOnExit = options.endsOnExit;
    self.waitTicket = ++mLastWaitTicket;
    --mAwake;
    // This returns once wake has set the status and dispatch has picked the thread again.
    dispatch();
    return self.waitStatus;
}

// Tickets rise with each wait, so the lowest is the longest waiter, and waiters are served in the
// order they came.
Thread* Scheduler::longestWaiterOn(const void* object) const {
    Thread* longest = nullptr;
    for (const auto& thread : mThreads) {
        if (thread->waitObject == object && (longest == nullptr || thread->waitTicket < longest->waitTicket)) {
            longest = thread.get();
        }
    }
    return longest;
}

// Hands the object to its waiters in turn until it is used up. Of two waiters on a synchronization
// event, the first is woken and takes the state to 0, and the second waits on. A notification
// event wakes both and stays at 1. A mutex belongs to its waiter before that thread runs, so no
// other can slip in.
void Scheduler::signal(DISPATCHER_HEADER& object) {
    object.SignalState = 1;
    while (object.SignalState > 0) {
        Thread* const waiter = longestWaiterOn(&object);
        if (waiter == nullptr) {
            return;
        }
        tryAcquire(object, *waiter);
        wake(*waiter, STATUS_SUCCESS);
    }
}

// The address is only a key to be matched by wakeAllOn. A wake that comes before the wait is not
// remembered, so callers test their condition first and again afterwards.
void Scheduler::blockOn(const void* address) {
    block(address, kForever, {});
}

void Scheduler::wakeAllOn(const void* address) {
    while (Thread* waiter = longestWaiterOn(address)) {
        wake(*waiter, STATUS_SUCCESS);
    }
}

// The thread must be waiting, or mAwake would count it twice. It does not run yet, but may be
// picked from now on. Clearing waitObject lets the loops in signal and wakeAllOn move on to the
// next waiter.
void Scheduler::wake(Thread& thread, NTSTATUS status) {
    thread.waiting = false;
    thread.waitObject = nullptr;
    thread.waitStatus = status;
    ++mAwake;
}

// --- Timers ---

void Scheduler::startTimerThreads() {
    for (uint32_t number = 0; number < mProcessorCount; ++number) {
        std::string name = number == 0 ? "timers" : "timers on processor " + std::to_string(number);
        Thread& processor = *start(std::move(name), objects().systemProcess(), [this] { runTimers(); });
        // At this level offerSwitch does not make the thread late, so jitter does not hold up the
        // timers.
        processor.irql = DISPATCH_LEVEL;
        mProcessors.push_back(&processor);
    }
}

void Scheduler::setTimer(Timer& timer, Time due) {
    // A timer that is already set is taken out first, so it stands in the list at most once. The
    // upper bound places it after those due at the same time, which therefore strike in the order
    // they were set.
    cancelTimer(timer);
    timer.mDue = due;
    mTimers.insert(std::ranges::upper_bound(mTimers, due, {}, &Timer::mDue), &timer);
    // One idle processor is enough: it takes the earliest, and a busy one looks again when its callback returns.
    for (Thread* processor : mProcessors) {
        // An idle processor that will wake by then anyway is left alone, since it looks at the
        // front of the list when it does.
        if (processor->waitObject == &mTimers && due < processor->waitDeadline) {
            wake(*processor, STATUS_SUCCESS);
            break;
        }
    }
}

void Scheduler::cancelTimer(Timer& timer) {
    if (timer.isSet()) {
        std::erase(mTimers, &timer);
        timer.mDue = kForever;
    }
}

void Scheduler::runTimers() {
    for (;;) {
        const Time due = mTimers.empty() ? kForever : mTimers.front()->mDue;
        if (due > mNow) {
            block(&mTimers, due, {});
            continue;
        }
        Timer& timer = *mTimers.front();
        // The timer is taken out before its callback runs, so the callback can set it again, as a
        // periodic timer must.
        cancelTimer(timer);
        timer.mCallback();
        require(mCurrent->irql == DISPATCH_LEVEL && mCurrent->heldSpinLocks == 0,
                "a DPC returns at another IRQL or with a spin lock held");
    }
}

// --- Halting ---

void Scheduler::halt(std::string text) {
    // The first violation is kept; later ones, perhaps its mere consequences, do not replace it.
    if (!mHalted) {
        mHalted = true;
        mViolation = std::move(text);
    }
    // From any other thread, control does not come back here: the first thread resumes in its own
    // switchTo and throws there.
    if (mCurrent != mFirst) {
        switchTo(*mFirst);
    }
    throw Violation(mViolation);
}

// With no text to throw, waits return at once and offers to switch do nothing.
void Scheduler::switchOff() {
    mHalted = true;
    mViolation.clear();
}

void Scheduler::rethrowViolation() const {
    // An exception that leaves a destructor during unwinding would terminate the program.
    if (!mViolation.empty() && std::uncaught_exceptions() == 0) {
        throw Violation(mViolation);
    }
}

std::string Scheduler::describeThreads() const {
    std::string text;
    for (const auto& thread : mThreads) {
        text += "  thread '" + thread->name() + (thread->waiting ? "' waits\n" : "' can run\n");
        text += thread.get() == mCurrent ? currentStackTrace() : thread->fiber->stackTrace();
    }
    return text;
}

// --- The drivers' stopwatch ---

bool Scheduler::setInDriver(bool inDriver) {
    const bool wasInDriver = std::exchange(mCurrent->inDriver, inDriver);
    if (mStopwatch.running && wasInDriver != inDriver) {
        // The system's clock takes longer to read than many a stretch of the driver takes to run.
        const uint64_t cycle = __rdtsc();
        // Leaving the driver closes a stretch and adds its cycles, whereas entering only notes the
        // cycle at which one begins. A call that does not change the flag counts nothing, so
        // nested calls can restore the answer they were given.
        if (wasInDriver) {
            mStopwatch.driverCycles += cycle - mStopwatch.lastEntryCycle;
            ++mStopwatch.stretches;
        }
        mStopwatch.lastEntryCycle = cycle;
    }
    return wasInDriver;
}

// Each stretch that the stopwatch counts also holds some of its own work: the rest of one reading of the clock and the
// start of the next. The least that an empty stretch takes is therefore not the driver's.
void Scheduler::startStopwatch() {
    constexpr int kEmptyStretches = 1000;
    mStopwatch = Stopwatch{};
    mStopwatch.running = true;
    // The flag must start as false, or the first setInDriver(true) would be no change and open no
    // stretch.
    const bool wasInDriver = std::exchange(mCurrent->inDriver, false);
    uint64_t least = std::numeric_limits<uint64_t>::max();
    for (int stretch = 0; stretch < kEmptyStretches; ++stretch) {
        const uint64_t before = mStopwatch.driverCycles;
        setInDriver(true);
        setInDriver(false);
        // Interruptions can only lengthen a stretch, so the least of them is nearest to the
        // stopwatch's own cost.
        least = std::min(least, mStopwatch.driverCycles - before);
    }
    mCurrent->inDriver = wasInDriver;
    // The count starts afresh, so that the empty stretches are not taken for the driver's.
    mStopwatch = {.running = true,
                  .start = std::chrono::steady_clock::now(),
                  .startCycle = __rdtsc(),
                  .emptyStretchCycles = least};
}

Duration Scheduler::driverTime() const {
    const uint64_t ownCycles = mStopwatch.stretches * mStopwatch.emptyStretchCycles;
    // With 100 stretches of 30 cycles of own work, 10,000 counted cycles leave 7,000. The minimum
    // keeps the unsigned difference from wrapping when the own work comes out larger.
    const uint64_t cycles = mStopwatch.driverCycles - std::min(ownCycles, mStopwatch.driverCycles);
    // Taking a share of the elapsed time spares knowing the counter's frequency: 7,000 of 70,000
    // cycles in 1 ms make 0.1 ms.
    const double share = static_cast<double>(cycles) / static_cast<double>(__rdtsc() - mStopwatch.startCycle);
    return std::chrono::duration_cast<Duration>((std::chrono::steady_clock::now() - mStopwatch.start) * share);
}

// --- Thread and Timer ---

Thread::Thread(std::string name) : mName(std::move(name)) {
    // The header stays unsignalled until endCurrent signals it, so waiting on a thread means
    // waiting for its end.
    initializeHeader(header, Waitable::Thread, 0);
}

Thread::~Thread() = default;

void Thread::makeLate(Duration lateness) {
    // A delay never shortens an earlier one: at time 10, a thread held until 15 and made late by 3
    // still waits until 15.
    notBefore = std::max(notBefore, scheduler().now() + lateness);
}

Timer::Timer(std::function<void()> callback) : mCallback(std::move(callback)) {}

Timer::~Timer() {
    // A timer may outlive the machine, and then there is no scheduler left to take it from.
    if (hasMachine()) {
        cancel();
    }
}

void Timer::setAt(Time due) {
    scheduler().setTimer(*this, due);
}

void Timer::cancel() {
    scheduler().cancelTimer(*this);
}

}  // namespace sim
