// Threads and processes, as drivers see them.
#include <algorithm>

#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"

using namespace sim;

namespace {

// The kind is looked up from the address before the cast, so a pointer to a thread, say, is
// reported and not read as a process.
ProcessObject& processOf(void* object) {
    require(objects().kindOf(object) == ObjectKind::Process, "something that is no process is used as one");
    return *static_cast<ProcessObject*>(object);
}

}  // namespace

NTSTATUS PsCreateSystemThread(PHANDLE handle, ULONG /*access*/, POBJECT_ATTRIBUTES attributes, HANDLE /*process*/,
                              PCLIENT_ID /*id*/, PKSTART_ROUTINE routine, PVOID context) {
    const KernelCall call(PASSIVE_LEVEL);
    if (!machine().mayAllocate()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The routine and its context are captured by value, because the new thread runs them only
    // once the scheduler picks it, when this call's parameters may be gone.
    const auto body = [routine, context] {
        const DriverCall driverCall(routine);
        routine(context);
    };
    Thread& thread = *scheduler().start("a driver's", objects().systemProcess(), body);
    // PsTerminateSystemThread takes a null startRoutine to mean that the thread is not a driver's,
    // so this is set before the thread gets to run its body.
    thread.startRoutine = routine;
    *handle = objects().openHandle(&thread, attributes);
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS /*status*/) {
    const KernelCall call(PASSIVE_LEVEL);
    require(scheduler().current().startRoutine != nullptr, "a driver ends a thread that is not its own");
    // This does not come back, which is why no status is returned after it.
    scheduler().endCurrent();
}

PETHREAD PsGetCurrentThread() {
    const KernelCall call;
    return reinterpret_cast<PETHREAD>(&scheduler().current());
}

HANDLE PsGetCurrentThreadId() {
    const KernelCall call;
    return reinterpret_cast<HANDLE>(uintptr_t{scheduler().current().id});
}

KPRIORITY KeSetPriorityThread(PKTHREAD object, KPRIORITY priority) {
    const KernelCall call(PASSIVE_LEVEL);
    require(objects().kindOf(object) == ObjectKind::Thread, "something that is no thread is given a priority");
    require(priority >= LOW_PRIORITY && priority <= HIGH_PRIORITY, "a thread is given a priority out of range");
    auto& thread = *reinterpret_cast<Thread*>(object);
    const KPRIORITY before = thread.priority();
    thread.setPriority(priority);
    return before;
}

PEPROCESS IoGetCurrentProcess() {
    const KernelCall call(DISPATCH_LEVEL);
    return reinterpret_cast<PEPROCESS>(scheduler().current().process);
}

void KeStackAttachProcess(PKPROCESS object, PKAPC_STATE state) {
    const KernelCall call(APC_LEVEL);
    ProcessObject& process = processOf(object);
    require(!process.exited, "a thread attaches to a process whose address space has gone");
    // Attaching swaps the thread's current process and leaves its home alone. If a thread of P
    // attaches to Q, the state keeps P and the thread acts in Q until it detaches. Nested
    // attachments must be undone in reverse order, each with its own state, and endCurrent insists
    // that the thread is back home.
    state->Process = reinterpret_cast<PKPROCESS>(std::exchange(scheduler().current().process, &process));
}

void KeUnstackDetachProcess(PKAPC_STATE state) {
    const KernelCall call(APC_LEVEL);
    scheduler().current().process = reinterpret_cast<ProcessObject*>(state->Process);
}

HANDLE PsGetProcessId(PEPROCESS object) {
    const KernelCall call(DISPATCH_LEVEL);
    return processOf(object).id();
}

// A driver hears only of the processes that end.
NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE routine, BOOLEAN remove) {
    const KernelCall call(PASSIVE_LEVEL);
    Objects::ProcessListeners& listeners = objects().processListeners();
    if (remove) {
        // Since a routine that is already in the list is refused below, this erases one entry or
        // none.
        require(std::erase(listeners.routines, routine) == 1, "a process routine is removed that was never set");
        // A driver may unload once its routine is removed, so this waits until no call is in
        // progress, counting again after each wake. After a halt, blockOn no longer blocks and the
        // count might never fall, so without the second condition the loop could spin for ever.
        while (listeners.callsInProgress > 0 && !machine().isHalted()) {
            scheduler().blockOn(&listeners);
        }
        return STATUS_SUCCESS;
    }
    // A duplicate is refused before mayAllocate is asked.
    if (std::ranges::count(listeners.routines, routine) != 0 || !machine().mayAllocate()) {
        return STATUS_INVALID_PARAMETER;
    }
    listeners.routines.push_back(routine);
    return STATUS_SUCCESS;
}
