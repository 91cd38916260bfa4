// The I/O manager: device objects, and IRPs from their allocation to their completion, with the verifier's checks.
#pragma once

#include <functional>
#include <unordered_map>
#include <vector>

#include "simulator/kernel/machine.h"

namespace sim {

class IoManager {
public:
    // --- IRPs ---

    // Without `onFinished` the IRP is a driver's own, and its completion must be stopped before it passes the top.
    // With it, the IRP is freed when it has passed the top and `onFinished` has seen it.
    IRP* allocateIrp(CCHAR stackSize, std::function<void(IRP&)> onFinished = {});
    void freeIrp(IRP* irp);
    void reinitializeIrp(IRP* irp, CCHAR stackSize);
    NTSTATUS callDriver(DEVICE_OBJECT* device, IRP* irp);
    void completeRequest(IRP* irp);
    bool cancelIrp(IRP* irp);
    KSPIN_LOCK* cancelLock() { return &mCancelLock; }

    // Sends a request to the top of the device's stack and waits for it. `prepare` fills in the IRP itself.
    IO_STATUS_BLOCK send(DEVICE_OBJECT* device, const IO_STACK_LOCATION& request,
                         const std::function<void(IRP&)>& prepare);

    // --- Device objects ---

    DEVICE_OBJECT* createDevice(DRIVER_OBJECT* driver, ULONG extensionSize);
    void deleteDevice(DEVICE_OBJECT* device);
    DEVICE_OBJECT* attach(DEVICE_OBJECT* device, DEVICE_OBJECT* target);
    void detach(DEVICE_OBJECT* lower);
    DEVICE_OBJECT* topOf(DEVICE_OBJECT* device);
    const DEVICE_OBJECT* bottomOf(const DEVICE_OBJECT* device) const;

private:
    // What a dispatch routine that has not returned yet will be judged by.
    struct Outcome {
        bool completed = false;
        bool markedPending = false;
        NTSTATUS status = STATUS_SUCCESS;
    };

    // A call of a dispatch routine, until the completion has passed its stack location.
    struct Visit {
        CHAR location;
        // Null once the routine has returned STATUS_PENDING.
        Outcome* outcome;
    };

    struct IrpRecord {
        std::function<void(IRP&)> onFinished;
        std::vector<Visit> visits;
        CCHAR stackSize = 0;
        bool reachedBusDriver = false;
    };

    struct DeviceRecord {
        DEVICE_OBJECT* attachedTo = nullptr;
        bool deleted = false;
    };

    IrpRecord& recordOf(IRP* irp);
    DeviceRecord& recordOf(DEVICE_OBJECT* device);
    void judgeReturn(IRP* irp, Outcome& outcome, NTSTATUS returned);
    void leaveLocation(IRP* irp, const IO_STACK_LOCATION& location);
    NTSTATUS runCompletionRoutine(IRP* irp, IO_STACK_LOCATION& location);
    void freeDevice(DEVICE_OBJECT* device);

    std::unordered_map<IRP*, IrpRecord> mIrps;
    std::unordered_map<const DEVICE_OBJECT*, DeviceRecord> mDevices;
    KSPIN_LOCK mCancelLock = 0;
};

inline IoManager& io() {
    return machine().io();
}

}  // namespace sim
