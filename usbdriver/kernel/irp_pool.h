// The requests with which the MIDI class driver's URBs go on to the device. A member of ZkKernelDevice.
//
// Forwarding works at up to DISPATCH_LEVEL and allocates nothing. Creating, cancelling and freeing happen at
// PASSIVE_LEVEL under the dispatch lock, and do nothing above it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/kernel.h"
#include "shared/kernel/irp.h"
#include "shared/kernel/spin_lock.h"

class ZkKernelDevice;

// A handle in a URB that stands for another while the URB is with the USB stack. The class driver gets its own back,
// for it may send the URB again after a restart, when the stack's is no longer good.
struct HandleSubstitution {
    void** field = nullptr;
    void* real = nullptr;
};

class IrpPool {
public:
    // Does nothing when the pool exists. False when memory is short.
    bool create(ZkKernelDevice& device, int32_t count);
    // Cancels what is still under way.
    void free();

    // Completes the client's request, now or later, and answers what its dispatch routine returns.
    NTSTATUS forward(IRP* request, URB* urb, HandleSubstitution substitution);

    // Each request that was under way has been completed when this returns.
    void cancelAll();

private:
    struct Entry {
        IrpPool* pool = nullptr;
        IrpPtr irp;
        // The completion, the request's cancel routine and whoever is cancelling each hold the entry. The last to let
        // go completes the request, so nobody cancels an IRP that has moved on to the next one. 0 while free.
        uint32_t holds = 0;
        bool awaited = false;
        IRP* request = nullptr;
        void** handleField = nullptr;
        void* clientHandle = nullptr;
    };

    Entry* claim(IRP* request, URB* urb, HandleSubstitution substitution);
    bool holdForCancel(Entry& entry);
    void letGo(Entry& entry);
    void cancel(std::span<Entry> entries);

    static void NTAPI onRequestCancelled(DEVICE_OBJECT* deviceObject, IRP* request);
    static NTSTATUS NTAPI onForwardCompleted(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);

    ZkKernelDevice* mDevice = nullptr;
    std::unique_ptr<Entry[]> mStorage;
    // Guards mEntries and every entry's holds.
    SpinLock mLock;
    std::span<Entry> mEntries;
    KEVENT mCancelEvent{};
};
