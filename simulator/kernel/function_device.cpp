/*
 * Puts a function device on a device stack and sorts the Plug and Play and power requests that
 * reach it. For a start or a power-up the lower devices go first: the request is sent down with
 * callAndWait and completed here afterwards. For a stop, a removal or a power-down this device
 * acts first and then passes the request on. Other requests go straight down.
 */
#include "simulator/kernel/function_device.h"

#include "simulator/kernel/scheduler.h"

namespace sim {
namespace {

constexpr Duration kRequestTimeout = std::chrono::seconds(5);

NTSTATUS complete(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS NTAPI signalAndKeep(DEVICE_OBJECT* /*device*/, IRP* /*irp*/, void* event) {
    KeSetEvent(static_cast<KEVENT*>(event), IO_NO_INCREMENT, FALSE);
    // Stops the completion here, so the request still belongs to the caller of callAndWait, who
    // reads its status and then completes or frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

// The caller has to fill the next stack location beforehand; the completion routine is stored in
// it.
NTSTATUS callAndWait(DEVICE_OBJECT* target, IRP* irp, Duration timeout) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, signalAndKeep, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(target, irp) == STATUS_PENDING && scheduler().wait(&done.Header, timeout) == STATUS_TIMEOUT) {
        IoCancelIrp(irp);
        // This wait has no timeout because the event lives in this stack frame: the completion
        // routine would otherwise set it after the frame has gone.
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // IoCallDriver may have returned STATUS_PENDING, so the final status is read from the request.
    return irp->IoStatus.Status;
}

NTSTATUS sendInternalControl(DEVICE_OBJECT* target, ULONG code, void* argument) {
    IRP* irp = IoAllocateIrp(target->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    irp->AssociatedIrp.SystemBuffer = argument;
    irp->UserBuffer = argument;
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    // Argument1 and IoControlCode share a union but lie at different offsets, so both values
    // survive.
    stack->Parameters.Others.Argument1 = argument;
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    const NTSTATUS status = callAndWait(target, irp, kRequestTimeout);
    IoFreeIrp(irp);
    return status;
}

NTSTATUS FunctionDevice::attach(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    // The extension holds a single pointer, back to this object, which of() reads.
    const NTSTATUS status = IoCreateDevice(driver, sizeof(void*), nullptr, FILE_DEVICE_KS, 0, FALSE, &mDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *static_cast<FunctionDevice**>(mDevice->DeviceExtension) = this;
    mPhysicalDevice = physicalDevice;
    mLowerDevice = IoAttachDeviceToDeviceStack(mDevice, physicalDevice);
    // Cleared only after attaching; until then no other device can be put on top.
    mDevice->Flags = (mDevice->Flags | DO_POWER_PAGABLE) & ~DO_DEVICE_INITIALIZING;
    return status;
}

FunctionDevice& FunctionDevice::of(const DEVICE_OBJECT* device) {
    return **static_cast<FunctionDevice**>(device->DeviceExtension);
}

NTSTATUS NTAPI FunctionDevice::dispatch(DEVICE_OBJECT* device, IRP* irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_PNP:
        return of(device).onPnp(irp);
    case IRP_MJ_POWER:
        return of(device).onPower(irp);
    default:
        return of(device).passDown(irp);
    }
}

NTSTATUS FunctionDevice::passDown(IRP* irp) {
    // Hands the device's own stack location to the lower driver, which works only because no
    // completion routine is set here. Where one is needed, the location is copied instead.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(mLowerDevice, irp);
}

NTSTATUS FunctionDevice::onPnp(IRP* irp) {
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
        return onStart(irp);
    case IRP_MN_STOP_DEVICE:
        stopIfStarted();
        return passDown(irp);
    case IRP_MN_REMOVE_DEVICE:
        return onRemove(irp);
    default:
        // A surprise removal too: what is open stays open, and has to fail by itself until it is closed.
        return passDown(irp);
    }
}

NTSTATUS FunctionDevice::onStart(IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    NTSTATUS status = callAndWait(mLowerDevice, irp);
    if (NT_SUCCESS(status)) {
        status = start(irp);
        mStarted = NT_SUCCESS(status);
        if (!mStarted) {
            // A failed start is undone at once, so stop() has to cope with a start that got only
            // half way. mStarted stays false, and a later removal does not stop again.
            stop();
        }
    }
    return complete(irp, status);
}

void FunctionDevice::stopIfStarted() {
    if (mStarted) {
        mStarted = false;
        stop();
    }
}

NTSTATUS FunctionDevice::onRemove(IRP* irp) {
    stopIfStarted();
    // The lower device is still needed for passing the request down, so detaching and deleting
    // come after it. The request may be gone by then, hence the saved status.
    const NTSTATUS status = passDown(irp);
    IoDetachDevice(mLowerDevice);
    IoDeleteDevice(mDevice);
    mDevice = mPhysicalDevice = mLowerDevice = nullptr;
    return status;
}

NTSTATUS FunctionDevice::onPower(IRP* irp) {
    const IO_STACK_LOCATION& stack = *IoGetCurrentIrpStackLocation(irp);
    if (stack.MinorFunction != IRP_MN_SET_POWER) {
        return passDown(irp);
    }
    if (stack.Parameters.Power.Type == SystemPowerState) {
        return followSystemPower(irp, stack.Parameters.Power.State.SystemState);
    }
    if (stack.Parameters.Power.State.DeviceState != PowerDeviceD0) {
        // Done while the lower devices still have power.
        powerDown();
        return passDown(irp);
    }
    IoCopyCurrentIrpStackLocationToNext(irp);
    const NTSTATUS status = callAndWait(mLowerDevice, irp);
    powerUp();
    return complete(irp, status);
}

// The system request only leads to a device power request, which arrives at the top of the stack
// and comes back through onPower. The system request is completed when that one is done.
NTSTATUS FunctionDevice::followSystemPower(IRP* irp, SYSTEM_POWER_STATE state) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    callAndWait(mLowerDevice, irp);

    // The callback is a plain function pointer, so the system request travels as its context.
    const auto onDeviceDone = [](DEVICE_OBJECT*, UCHAR, POWER_STATE, void* systemIrp, IO_STATUS_BLOCK* result) {
        complete(static_cast<IRP*>(systemIrp), result->Status);
    };
    // Only the working state asks for D0; every other one, such as sleep or shutdown, asks for D3.
    const POWER_STATE wanted = {.DeviceState = state == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3};
    // Has to precede the power request, whose callback may complete the IRP before
    // PoRequestPowerIrp returns. Once it is marked, STATUS_PENDING is the answer even if it is
    // completed right here.
    IoMarkIrpPending(irp);
    if (!NT_SUCCESS(PoRequestPowerIrp(mPhysicalDevice, IRP_MN_SET_POWER, wanted, onDeviceDone, irp, nullptr))) {
        complete(irp, STATUS_SUCCESS);
    }
    return STATUS_PENDING;
}

}  // namespace sim
