/*
 * Carries IRPs down a stack of devices and back up, and raises a violation where a driver breaks
 * the rules on the way. callDriver moves an IRP one stack location down and records a visit;
 * completeRequest moves it up again, settles the visits it passes and runs the completion
 * routines. The two meet in an Outcome on callDriver's stack: the completion fills it in, and
 * judgeReturn compares it with what the dispatch routine returned. The exported functions at the
 * end open a KernelCall and hand over to the IoManager.
 */
#include <algorithm>
#include <cstring>

#include "simulator/kernel/io_manager.h"
#include "simulator/kernel/memory.h"
#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"
#include "simulator/kernel/text.h"

namespace sim {
namespace {

// Locations count from 1 and are used from the highest down. With a stack of 3, CurrentLocation
// starts at 4 and the pointer one past the last location, so the first callDriver enters location
// 3.
void initialize(IRP* irp, CCHAR stackSize) {
    std::memset(static_cast<void*>(irp), 0, IoSizeOfIrp(stackSize));
    irp->Type = IO_TYPE_IRP;
    irp->Size = IoSizeOfIrp(stackSize);
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<IO_STACK_LOCATION*>(irp + 1) + stackSize;
    InitializeListHead(&irp->ThreadListEntry);
}

// One matching reason is enough: a cancelled IRP that ends with an error runs a routine registered
// for errors only, and also one registered for cancellation only.
bool wantsCompletion(const IRP& irp, const IO_STACK_LOCATION& location) {
    const UCHAR reasons = (NT_SUCCESS(irp.IoStatus.Status) ? SL_INVOKE_ON_SUCCESS : SL_INVOKE_ON_ERROR) |
                          (irp.Cancel ? SL_INVOKE_ON_CANCEL : 0);
    return location.CompletionRoutine != nullptr && (location.Control & reasons) != 0;
}

}  // namespace

IRP* IoManager::allocateIrp(CCHAR stackSize, std::function<void(IRP&)> onFinished) {
    require(stackSize > 0, "an IRP is allocated without a stack location");
    auto* const irp = static_cast<IRP*>(memory().allocate(BlockKind::Irp, IoSizeOfIrp(stackSize)));
    initialize(irp, stackSize);
    // The allocated size is kept outside the IRP, because a reuse with fewer locations lowers
    // irp->StackCount and a later one may go back up to the full size.
    mIrps[irp] = {std::move(onFinished), {}, stackSize};
    return irp;
}

// An IRP without an entry is freed or finished. The reference stays valid while other IRPs come
// and go, as an unordered_map does not move its elements; only erasing this IRP ends it.
IoManager::IrpRecord& IoManager::recordOf(IRP* irp) {
    const auto found = mIrps.find(irp);
    require(found != mIrps.end(), "an IRP is used that has been freed, or completed before");
    return found->second;
}

void IoManager::freeIrp(IRP* irp) {
    const IrpRecord& record = recordOf(irp);
    // The visits are gone once the completion has left the highest location, so a completion
    // routine there may free the IRP before it answers STATUS_MORE_PROCESSING_REQUIRED.
    require(record.visits.empty() || machine().isHalted(), "an IRP is freed while a driver still has it");
    require(!record.onFinished, "a driver frees an IRP that it did not allocate");
    mIrps.erase(irp);
    memory().free(irp, BlockKind::Irp);
}

void IoManager::reinitializeIrp(IRP* irp, CCHAR stackSize) {
    const IrpRecord& record = recordOf(irp);
    require(record.visits.empty(), "an IRP is reused while a driver still has it");
    require(stackSize <= record.stackSize, "an IRP is given more stack locations than it was allocated with");
    initialize(irp, stackSize);
}

NTSTATUS IoManager::callDriver(DEVICE_OBJECT* device, IRP* irp) {
    recordOf(device);
    IrpRecord& record = recordOf(irp);
    // There are CurrentLocation - 1 locations left. A device with a StackSize of 3 therefore needs
    // a CurrentLocation of at least 4.
    require(irp->CurrentLocation > device->StackSize, "an IRP has too few stack locations left for the device");
    require(irp->CancelRoutine == nullptr, "an IRP is passed on with its cancel routine set");
    // A driver that forwards holds the current location, or the one below it if it has skipped its
    // own. With the last visit at 3, a CurrentLocation of 3 or 4 passes and 5 does not.
    require(record.visits.empty() || record.visits.back().location >= irp->CurrentLocation - 1,
            "an IRP is sent while a lower driver still has it");
    IoSetNextIrpStackLocation(irp);
    IO_STACK_LOCATION& location = *IoGetCurrentIrpStackLocation(irp);
    location.DeviceObject = device;
    require(location.MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION, "an IRP has no valid major function");

    const Thread& thread = scheduler().current();
    const KIRQL irql = thread.irql;
    require(location.MajorFunction != IRP_MJ_PNP || irql == PASSIVE_LEVEL,
            "a Plug and Play request is sent above PASSIVE_LEVEL");

    // Noted before the routine runs, since a bus driver may complete the IRP inside that call, and
    // completeRequest asks for this. Once true, it stays so for drivers further down the call.
    record.reachedBusDriver = record.reachedBusDriver || bottomOf(device) == device;

    // The completion reports here through the visit, so the result outlives an IRP that is freed
    // during the call. The pointer must not outlive this frame: either the completion removes the
    // visit, or judgeReturn clears the pointer.
    Outcome outcome;
    record.visits.push_back({irp->CurrentLocation, &outcome});
    const PDRIVER_DISPATCH routine = device->DriverObject->MajorFunction[location.MajorFunction];
    NTSTATUS returned = STATUS_SUCCESS;
    {
        const DriverCall call(routine);
        returned = routine(device, irp);
    }
    require(thread.irql == irql, "a dispatch routine returns at another IRQL");
    judgeReturn(irp, outcome, returned);
    return returned;
}

// After a completion the IRP may no longer exist, so it is only touched in the branch where the
// completion has not passed this visit.
void IoManager::judgeReturn(IRP* irp, Outcome& outcome, NTSTATUS returned) {
    if (!outcome.completed) {
        require(returned == STATUS_PENDING, "a dispatch routine neither completes its IRP nor returns STATUS_PENDING");
        // The visit need not be the last: if this driver passed the IRP on to one that keeps it,
        // that driver's visit lies behind this one.
        std::ranges::find(recordOf(irp).visits, &outcome, &Visit::outcome)->outcome = nullptr;
        return;
    }
    // The mark and the return value must agree both ways. A driver that marks the IRP pending and
    // completes it at once still has to return STATUS_PENDING.
    require(returned != STATUS_PENDING || outcome.markedPending,
            "a dispatch routine returns STATUS_PENDING for an IRP that is not marked pending");
    require(returned == STATUS_PENDING || !outcome.markedPending,
            "an IRP is marked pending, but its dispatch routine does not return STATUS_PENDING");
    // The status compared is the one that the IRP had as the completion left this driver's
    // location. What routines higher up change later does not count.
    if (returned != STATUS_PENDING && returned != outcome.status) {
        violation("a dispatch routine returns " + statusText(returned) + " for an IRP that was completed with " +
                  statusText(outcome.status));
    }
}

// Drivers that skipped their own location share it with the next, and are all done with the IRP at once.
void IoManager::leaveLocation(IRP* irp, const IO_STACK_LOCATION& location) {
    const bool markedPending = (location.Control & SL_PENDING_RETURNED) != 0;
    std::vector<Visit>& visits = recordOf(irp).visits;
    for (; !visits.empty() && visits.back().location <= irp->CurrentLocation; visits.pop_back()) {
        if (visits.back().outcome != nullptr) {
            *visits.back().outcome = {true, markedPending, irp->IoStatus.Status};
        } else {
            // This routine returned before the completion came by, so its mark could not be judged
            // then and is judged now.
            require(markedPending, "a dispatch routine returned STATUS_PENDING for an IRP that is not marked pending");
        }
    }
    // Set before the completion routine runs, which reads it to learn whether the driver below had
    // marked the IRP pending.
    irp->PendingReturned = markedPending;
    IoSkipCurrentIrpStackLocation(irp);
}

NTSTATUS IoManager::runCompletionRoutine(IRP* irp, IO_STACK_LOCATION& location) {
    // leaveLocation has already moved up by one. With a StackCount of 3, leaving location 3 gives
    // 4: no driver's location is current, so the routine gets a null device and there is nothing
    // to mark.
    const bool isAtTop = irp->CurrentLocation > irp->StackCount;
    // Must be asked before Control is cleared below, because the reasons are bits of it.
    const bool wanted = wantsCompletion(*irp, location);
    const PIO_COMPLETION_ROUTINE routine = location.CompletionRoutine;
    void* const context = location.Context;
    // Windows clears a location that the completion has left, so nobody may rely on what it held.
    location.MinorFunction = location.Flags = location.Control = 0;
    location.Parameters = {};
    location.FileObject = nullptr;
    if (!wanted) {
        // Without a routine, nobody else carries the mark upwards, and the driver above would be
        // judged as not having marked an IRP for which it returned STATUS_PENDING. Where a routine
        // runs, this is its own duty.
        if (irp->PendingReturned && !isAtTop) {
            IoMarkIrpPending(irp);
        }
        return STATUS_CONTINUE_COMPLETION;
    }
    const Thread& thread = scheduler().current();
    const KIRQL irql = thread.irql;
    const DriverCall call(routine);
    const NTSTATUS answer = routine(isAtTop ? nullptr : IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp, context);
    require(thread.irql == irql, "a completion routine returns at another IRQL");
    return answer;
}

// A routine that answers STATUS_MORE_PROCESSING_REQUIRED takes the IRP over, so the walk ends
// without another look at it. A later call resumes at the current location, which belongs to the
// driver that set the routine.
void IoManager::completeRequest(IRP* irp) {
    const IrpRecord& record = recordOf(irp);
    // A driver's own IRP that was stopped at the top still has a record, but neither visits nor
    // onFinished, and so a second completion shows here.
    require(!record.visits.empty() || record.onFinished, "an IRP is completed that no driver has: twice, perhaps");
    require(irp->IoStatus.Status != STATUS_PENDING, "an IRP is completed with STATUS_PENDING");
    require(irp->CancelRoutine == nullptr, "an IRP is completed with its cancel routine set");
    // The test for visits must precede the look at the current location, which for an IRP that was
    // never sent lies one past the last.
    require(record.reachedBusDriver || record.visits.empty() || !NT_SUCCESS(irp->IoStatus.Status) ||
                IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER,
            "a power request succeeds without having reached the bus driver");
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION& location = *IoGetCurrentIrpStackLocation(irp);
        leaveLocation(irp, location);
        if (runCompletionRoutine(irp, location) == STATUS_MORE_PROCESSING_REQUIRED) {
            return;
        }
        // The routine may have freed or completed the IRP, and then had to say so.
        recordOf(irp);
    }
    require(static_cast<bool>(record.onFinished), "the completion of a driver's own IRP is not stopped at the top");
    // The callback lives in the record, so the record can only be erased once it has returned.
    record.onFinished(*irp);
    mIrps.erase(irp);
    memory().free(irp, BlockKind::Irp);
}

// Answers false if no cancel routine was set; Cancel stays TRUE even then, for whoever looks at it
// later. Taking the routine out under the lock keeps it from being run twice.
bool IoManager::cancelIrp(IRP* irp) {
    const KIRQL irql = KeAcquireSpinLockRaiseToDpc(&mCancelLock);
    recordOf(irp);
    irp->Cancel = TRUE;
    const PDRIVER_CANCEL routine = std::exchange(irp->CancelRoutine, nullptr);
    if (routine == nullptr) {
        KeReleaseSpinLock(&mCancelLock, irql);
        return false;
    }
    // The routine is entered with the lock held and has to release it with this level, which
    // brings the IRQL back to what is checked below. The IRP is not touched afterwards, as the
    // routine may have completed it.
    irp->CancelIrql = irql;
    const DriverCall call(routine);
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    require(scheduler().current().irql == irql, "a cancel routine does not release the cancel spin lock");
    return true;
}

IO_STATUS_BLOCK IoManager::send(DEVICE_OBJECT* device, const IO_STACK_LOCATION& request,
                                const std::function<void(IRP&)>& prepare) {
    DEVICE_OBJECT* const top = topOf(device);
    objects().reference(top);
    // The IRP is freed on completion, so its status is copied here. This frame must stay until the
    // wait has ended.
    struct {
        DISPATCHER_HEADER finished;
        IO_STATUS_BLOCK status;
    } result = {};
    initializeHeader(result.finished, Waitable::NotificationEvent, 0);
    IRP* const irp = allocateIrp(top->StackSize, [&result](IRP& finished) {
        result.status = finished.IoStatus;
        scheduler().signal(result.finished);
    });
    *IoGetNextIrpStackLocation(irp) = request;
    // Called without a test, so an empty function would throw std::bad_function_call.
    prepare(*irp);

    const Thread& thread = scheduler().current();
    const int mutexes = thread.heldMutexes;
    callDriver(top, irp);
    require(thread.heldMutexes == mutexes, "a dispatch routine returns with a mutex held");
    // Needed whatever callDriver returned. If the request is already complete, the notification
    // event is still signalled and the wait ends at once.
    scheduler().wait(&result.finished);
    objects().dereference(top);
    return result.status;
}

}  // namespace sim

using namespace sim;

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN /*chargeQuota*/) {
    const KernelCall call(DISPATCH_LEVEL);
    return machine().mayAllocate() ? io().allocateIrp(stackSize) : nullptr;
}

void IoFreeIrp(PIRP irp) {
    const KernelCall call(DISPATCH_LEVEL);
    io().freeIrp(irp);
}

void IoReuseIrp(PIRP irp, NTSTATUS status) {
    const KernelCall call(DISPATCH_LEVEL);
    io().reinitializeIrp(irp, irp->StackCount);
    // Written last, since the initialisation sets the whole IRP to zero.
    irp->IoStatus.Status = status;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    const KernelCall call(DISPATCH_LEVEL);
    return io().callDriver(device, irp);
}

void IofCompleteRequest(PIRP irp, CCHAR /*boost*/) {
    const KernelCall call(DISPATCH_LEVEL);
    // Completion routines run inside this call and may want the very lock that the caller holds.
    require(scheduler().current().heldSpinLocks == 0, "an IRP is completed under a spin lock");
    io().completeRequest(irp);
}

BOOLEAN IoCancelIrp(PIRP irp) {
    const KernelCall call(DISPATCH_LEVEL);
    return io().cancelIrp(irp);
}

void IoAcquireCancelSpinLock(PKIRQL irql) {
    *irql = KeAcquireSpinLockRaiseToDpc(io().cancelLock());
}

void IoReleaseCancelSpinLock(KIRQL irql) {
    KeReleaseSpinLock(io().cancelLock(), irql);
}
