/*
 * Keeps user APCs in a queue on their thread. KeInitializeApc marks and fills one, and
 * KeInsertQueueApc appends it and lets the thread know. It leaves the queue in one of three ways:
 * takeUserApc runs its kernel routine and returns what to call in user mode, removeQueueApc
 * withdraws it, or runDownApcs disposes of it. The Inserted flag follows the queue throughout.
 */
#include "simulator/kernel/apcs.h"

#include <algorithm>

#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"
#include "simulator/kernel/text.h"

namespace sim {
namespace {

constexpr UCHAR kApcType = 0x12;

KAPC* dequeue(Thread& thread) {
    if (thread.apcs.empty()) {
        return nullptr;
    }
    KAPC* const apc = thread.apcs.front();
    thread.apcs.erase(thread.apcs.begin());
    // Cleared before any of the driver's routines run, so that these see an APC that is no longer
    // queued.
    apc->Inserted = FALSE;
    return apc;
}

Thread& threadOf(const KAPC& apc) {
    require(apc.Type == kApcType, "an APC is used that was never initialised");
    // The object is looked up before the cast, so that a stale thread pointer is reported and not
    // followed.
    require(objects().kindOf(apc.Thread) == ObjectKind::Thread, "an APC is used after its thread's object has gone");
    return *reinterpret_cast<Thread*>(apc.Thread);
}

BOOLEAN NTAPI removeQueueApc(KAPC* apc) {
    const KernelCall call(DISPATCH_LEVEL);
    // Does nothing if the APC is not queued, and the old flag then answers FALSE.
    std::erase(threadOf(*apc).apcs, apc);
    return std::exchange(apc->Inserted, FALSE);
}

}  // namespace

std::optional<UserApc> takeUserApc(Thread& thread) {
    KAPC* const apc = dequeue(thread);
    if (apc == nullptr) {
        return std::nullopt;
    }
    // Copied first, because the kernel routine may free the APC, which is not touched after the
    // call. The routine gets pointers into the copy and can replace the routine or its arguments.
    UserApc taken = {apc->NormalRoutine, apc->NormalContext, apc->SystemArgument1, apc->SystemArgument2};
    const PKKERNEL_ROUTINE kernelRoutine = apc->KernelRoutine;
    const KIRQL before = KfRaiseIrql(APC_LEVEL);
    {
        const DriverCall call(kernelRoutine);
        kernelRoutine(apc, &taken.routine, &taken.context, &taken.argument1, &taken.argument2);
    }
    KeLowerIrql(before);
    return taken;
}

void runDownApcs(Thread& thread) {
    // Comes before the loop, so that a rundown routine cannot queue another APC to this thread and
    // keep the loop going.
    thread.takesApcs = false;
    while (KAPC* apc = dequeue(thread)) {
        if (const PKRUNDOWN_ROUTINE rundown = apc->RundownRoutine) {
            scheduler().offerSwitch();
            const DriverCall call(rundown);
            rundown(apc);
        } else {
            // Without a rundown routine the APC itself is freed, so it must have come from the
            // pool.
            ExFreePoolWithTag(apc, 0);
        }
    }
}

}  // namespace sim

using namespace sim;

void KeInitializeApc(PKAPC apc, PKTHREAD thread, KAPC_ENVIRONMENT /*environment*/, PKKERNEL_ROUTINE kernelRoutine,
                     PKRUNDOWN_ROUTINE rundownRoutine, PKNORMAL_ROUTINE normalRoutine, KPROCESSOR_MODE mode,
                     PVOID normalContext) {
    const KernelCall call(DISPATCH_LEVEL);
    require(mode == UserMode && normalRoutine != nullptr, "the simulator has user APCs only");
    *apc = {};
    // The mark by which threadOf tells an initialised APC from other memory.
    apc->Type = kApcType;
    apc->Thread = thread;
    apc->KernelRoutine = kernelRoutine;
    apc->RundownRoutine = rundownRoutine;
    apc->NormalRoutine = normalRoutine;
    apc->NormalContext = normalContext;
    apc->ApcMode = mode;
}

BOOLEAN KeInsertQueueApc(PKAPC apc, PVOID argument1, PVOID argument2, KPRIORITY /*increment*/) {
    const KernelCall call(DISPATCH_LEVEL);
    Thread& thread = threadOf(*apc);
    // On FALSE nothing has changed: the APC is queued already, or the thread is being run down,
    // and the arguments are not stored.
    if (apc->Inserted || !thread.takesApcs) {
        return FALSE;
    }
    apc->SystemArgument1 = argument1;
    apc->SystemArgument2 = argument2;
    apc->Inserted = TRUE;
    thread.apcs.push_back(apc);
    // A thread with this callback is told through it alone. Otherwise only an alertable wait is
    // broken off, and in other states the APC stays queued.
    if (thread.onApcQueued) {
        thread.onApcQueued();
    } else if (thread.waiting && thread.waitIsAlertable) {
        scheduler().wake(thread, STATUS_USER_APC);
    }
    return TRUE;
}

// Drivers look up nothing else by its name.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING name) {
    const KernelCall call(PASSIVE_LEVEL);
    // Null for any other name, and for this one too if the machine's options do not offer it.
    const bool offered = narrow(charactersOf(*name)) == "KeRemoveQueueApc" && machine().options().offersRemoveQueueApc;
    return offered ? reinterpret_cast<void*>(removeQueueApc) : nullptr;
}
