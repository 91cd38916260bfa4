// IRQL, spin locks, events, mutexes, waits and the clock.
#include <algorithm>

#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"

using namespace sim;

namespace {

// Null waits forever and zero does not wait at all. A relative time is negative, so -50000 becomes
// 50000 ticks.
Duration timeoutOf(const LARGE_INTEGER* interval) {
    if (interval == nullptr) {
        return kForever;
    }
    require(interval->QuadPart <= 0, "a time-out is an absolute time; a relative one is negative");
    return Ticks(-interval->QuadPart);
}

// For a real-time thread, the first object it waits on becomes its idle object. Waits on that
// count as passes, and other waits and delays as otherWaits: waiting on A, B and A and then
// delaying gives two of each.
void noteWait(const void* object) {
    Thread& thread = scheduler().current();
    if (!thread.isRealTime()) {
        return;
    }
    if (thread.idleObject == nullptr) {
        thread.idleObject = object;
    }
    RealTimeRecord& record = machine().realTimeRecord();
    // The null test matters for a delay before the first wait, where a null object would equal the
    // idle object that is not set yet.
    ++(object != nullptr && object == thread.idleObject ? record.passes : record.otherWaits);
}

void requireEvent(const KEVENT* event) {
    requireInitialized(event->Header);
    require(event->Header.Type <= SynchronizationEvent, "something that is no event is used as one");
}

// The lock holds the address of the thread that owns it, or 0 when free. A release wakes all who
// wait, so each has to look again: another may have been faster.
void acquire(KSPIN_LOCK* lock) {
    Scheduler& threads = scheduler();
    Thread& self = threads.current();
    require(*lock != reinterpret_cast<KSPIN_LOCK>(&self), "a spin lock is acquired by the thread that holds it");
    while (*lock != 0 && !threads.isHalted()) {
        // A value that is neither 0 nor the address of a thread can only be left-over memory.
        require(objects().kindOf(reinterpret_cast<void*>(*lock)) == ObjectKind::Thread,
                "a spin lock is used that was never initialised");
        threads.blockOn(lock);
    }
    *lock = reinterpret_cast<KSPIN_LOCK>(&self);
    ++self.heldSpinLocks;
}

void release(KSPIN_LOCK* lock) {
    Thread& self = scheduler().current();
    require(*lock == reinterpret_cast<KSPIN_LOCK>(&self), "a spin lock is released by a thread that does not hold it");
    *lock = 0;
    --self.heldSpinLocks;
    scheduler().wakeAllOn(lock);
}

// With two spin locks held, the inner one can be released to DISPATCH_LEVEL but not to a lower
// level, as one lock still counts.
void lowerIrql(KIRQL level) {
    Thread& self = scheduler().current();
    require(level <= self.irql, "the IRQL is lowered to a higher level");
    require(level >= DISPATCH_LEVEL || self.heldSpinLocks == 0, "the IRQL is lowered while a spin lock is held");
    self.irql = level;
}

}  // namespace

// --- IRQL and spin locks ---

KIRQL KeGetCurrentIrql() {
    const KernelCall call;
    return scheduler().current().irql;
}

KIRQL KfRaiseIrql(KIRQL level) {
    // The new level serves as the limit too, so a raise from DISPATCH_LEVEL to APC_LEVEL is a
    // violation.
    const KernelCall call(level);
    return std::exchange(scheduler().current().irql, level);
}

void KeLowerIrql(KIRQL level) {
    const KernelCall call;
    lowerIrql(level);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock) {
    const KernelCall call(DISPATCH_LEVEL);
    // Raised before the lock is sought, so that a thread which has to wait for it already does so
    // at DISPATCH_LEVEL.
    const KIRQL before = std::exchange(scheduler().current().irql, DISPATCH_LEVEL);
    acquire(lock);
    return before;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL level) {
    const KernelCall call(DISPATCH_LEVEL);
    // The release has to come first, because lowerIrql refuses to go below DISPATCH_LEVEL while a
    // lock is counted.
    release(lock);
    lowerIrql(level);
}

// --- Events and mutexes ---

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    const KernelCall call;
    require(std::ranges::count(scheduler().threads(), event, &Thread::waitObject) == 0,
            "an event is initialised while a thread waits on it");
    initializeHeader(event->Header, static_cast<Waitable>(type), state);
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY /*increment*/, BOOLEAN /*wait*/) {
    const KernelCall call(DISPATCH_LEVEL);
    requireEvent(event);
    // Read before the signal, which changes it.
    const LONG before = event->Header.SignalState;
    scheduler().signal(event->Header);
    // Only an event with this mark is the beginning of an EventObject, so the cast must stay
    // behind the test.
    if (event->Header.Signalling) {
        reinterpret_cast<EventObject*>(event)->onSet();
    }
    return before;
}

void KeClearEvent(PRKEVENT event) {
    const KernelCall call(DISPATCH_LEVEL);
    requireEvent(event);
    event->Header.SignalState = 0;
}

void KeInitializeMutex(PRKMUTEX mutex, ULONG /*level*/) {
    const KernelCall call;
    *mutex = {};
    initializeHeader(mutex->Header, Waitable::Mutex, 1);
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN /*wait*/) {
    const KernelCall call(DISPATCH_LEVEL);
    Thread& self = scheduler().current();
    if (scheduler().isHalted()) {
        return 0;
    }
    require(mutex->OwnerThread == reinterpret_cast<PKTHREAD>(&self),
            "a mutex is released by a thread that does not own it");
    --self.heldMutexes;
    // A mutex is free at 1, owned at 0, and goes below 0 as its owner takes it again. A release at
    // -1 leaves the owner in place; one at 0 makes it 1, clears the owner and signals the waiting
    // threads.
    const LONG before = mutex->Header.SignalState++;
    if (before == 0) {
        mutex->OwnerThread = nullptr;
        scheduler().signal(mutex->Header);
    }
    return before;
}

// --- Waits and the clock ---

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON /*reason*/, KPROCESSOR_MODE /*mode*/, BOOLEAN alertable,
                               PLARGE_INTEGER timeout) {
    // A time-out of zero only polls, so it is allowed up to DISPATCH_LEVEL and is not counted as a
    // wait.
    const bool mayBlock = timeout == nullptr || timeout->QuadPart != 0;
    const KernelCall call(mayBlock ? APC_LEVEL : DISPATCH_LEVEL);
    auto* const header = static_cast<DISPATCHER_HEADER*>(object);
    requireInitialized(*header);
    if (mayBlock) {
        noteWait(object);
    }
    // Windows alerts the threads of a process that it kills, which also ends an alertable wait in the kernel.
    const NTSTATUS status = scheduler().wait(header, timeoutOf(timeout), {.endsOnExit = alertable != FALSE});
    return status == STATUS_THREAD_IS_TERMINATING ? STATUS_ALERTED : status;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE /*mode*/, BOOLEAN /*alertable*/, PLARGE_INTEGER interval) {
    const KernelCall call(APC_LEVEL);
    // A delay has no object; null makes it count among the other waits.
    noteWait(nullptr);
    scheduler().wait(nullptr, timeoutOf(interval));
    return STATUS_SUCCESS;
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
    const KernelCall call;
    if (frequency != nullptr) {
        frequency->QuadPart = Ticks::period::den;
    }
    return {.QuadPart = performanceCounterAt(scheduler().now())};
}
