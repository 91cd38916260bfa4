#include "usbdriver/kernel/irp_pool.h"

#include <algorithm>
#include <utility>

#include "usbdriver/kernel/usb_request.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// The completion routine's and the cancel routine's.
constexpr uint32_t kInitialHolds = 2;

void*& entrySlotOf(IRP* request) {
    return request->Tail.Overlay.DriverContext[0];
}

}  // namespace

bool IrpPool::create(ZkKernelDevice& device, int32_t count) {
    if (mStorage != nullptr || !isPassiveLevel()) {
        return mStorage != nullptr;
    }
    auto storage = std::make_unique<Entry[]>(count);
    if (storage == nullptr) {
        return false;
    }
    const std::span entries(storage.get(), count);
    for (Entry& entry : entries) {
        entry.pool = this;
        entry.irp = allocateIrp(device.irpStackSize());
        if (entry.irp == nullptr) {
            return false;
        }
    }
    mDevice = &device;
    mStorage = std::move(storage);
    KeInitializeEvent(&mCancelEvent, NotificationEvent, FALSE);
    const SpinLockGuard guard(mLock);
    mEntries = entries;
    return true;
}

void IrpPool::free() {
    if (!isPassiveLevel()) {
        return;
    }
    std::span<Entry> entries;
    {
        const SpinLockGuard guard(mLock);
        entries = std::exchange(mEntries, {});
    }
    cancel(entries);
    mStorage.reset();
}

NTSTATUS IrpPool::forward(IRP* request, URB* urb, HandleSubstitution substitution) {
    Entry* entry = claim(request, urb, substitution);
    if (entry == nullptr) {
        return completeIrp(request, STATUS_INSUFFICIENT_RESOURCES);
    }

    // A class driver cancels its reads and waits for them before it lets its device be stopped.
    IoMarkIrpPending(request);
    entrySlotOf(request) = entry;
    IoSetCancelRoutine(request, onRequestCancelled);
    if (request->Cancel != FALSE && IoSetCancelRoutine(request, nullptr) != nullptr) {
        IoCancelIrp(entry->irp.get());
        letGo(*entry);
    }
    IoCallDriver(mDevice->m_pLowerDriver, entry->irp.get());
    return STATUS_PENDING;
}

IrpPool::Entry* IrpPool::claim(IRP* request, URB* urb, HandleSubstitution substitution) {
    const SpinLockGuard guard(mLock);
    const auto entry = std::ranges::find(mEntries, 0U, &Entry::holds);
    if (entry == mEntries.end()) {
        return nullptr;
    }
    mDevice->ioIncrement();
    entry->holds = kInitialHolds;
    entry->request = request;
    entry->handleField = substitution.field;
    if (substitution.field != nullptr) {
        entry->clientHandle = std::exchange(*substitution.field, substitution.real);
    }

    // Inside the lock, so that it cannot wipe out a cancellation.
    IRP* irp = entry->irp.get();
    IoReuseIrp(irp, STATUS_SUCCESS);
    setUrbRequest(irp, urb);
    setCompletionRoutine(irp, onForwardCompleted, &*entry);
    return &*entry;
}

void NTAPI IrpPool::onRequestCancelled(DEVICE_OBJECT* /*deviceObject*/, IRP* request) {
    IoReleaseCancelSpinLock(request->CancelIrql);
    auto* entry = static_cast<Entry*>(entrySlotOf(request));
    IoCancelIrp(entry->irp.get());
    entry->pool->letGo(*entry);
}

NTSTATUS NTAPI IrpPool::onForwardCompleted(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    auto* entry = static_cast<Entry*>(context);
    IRP* request = entry->request;

    // A transfer that got through before the cancellation reached it keeps its data.
    const bool wasCancelled = irp->Cancel != FALSE && !NT_SUCCESS(irp->IoStatus.Status);
    request->IoStatus.Status = wasCancelled ? STATUS_CANCELLED : irp->IoStatus.Status;
    request->IoStatus.Information = wasCancelled ? 0 : irp->IoStatus.Information;
    if (entry->handleField != nullptr) {
        *entry->handleField = entry->clientHandle;
    }

    if (IoSetCancelRoutine(request, nullptr) != nullptr) {
        // On behalf of the cancel routine, which will now never run.
        entry->pool->letGo(*entry);
    }
    entry->pool->letGo(*entry);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void IrpPool::letGo(Entry& entry) {
    IRP* request = nullptr;
    bool awaited = false;
    ZkKernelDevice& device = *mDevice;
    {
        const SpinLockGuard guard(mLock);
        if (--entry.holds != 0) {
            return;
        }
        request = entry.request;
        awaited = std::exchange(entry.awaited, false);
    }
    IoCompleteRequest(request, IO_NO_INCREMENT);
    if (awaited) {
        KeSetEvent(&mCancelEvent, IO_NO_INCREMENT, FALSE);
    }
    device.ioDecrement();
}

void IrpPool::cancelAll() {
    if (isPassiveLevel()) {
        cancel(mEntries);
    }
}

void IrpPool::cancel(std::span<Entry> entries) {
    for (Entry& entry : entries) {
        if (holdForCancel(entry)) {
            KeClearEvent(&mCancelEvent);
            IoCancelIrp(entry.irp.get());
            letGo(entry);
            KeWaitForEvent(&mCancelEvent, kWaitForever, WaitId::CancelChildRequest);
        }
    }
}

bool IrpPool::holdForCancel(Entry& entry) {
    const SpinLockGuard guard(mLock);
    if (entry.holds == 0) {
        return false;
    }
    ++entry.holds;
    entry.awaited = true;
    return true;
}
