// Power requests of the function device. The devices lose their state in sleep, so the driver does not try to restore
// it: it unconfigures on the way down and has the device enumerated anew on the way up.
#include <utility>

#include "shared/kernel/irp.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/zk_kernel_device.h"
#include "usbdriver/kernel/zk_sub_device_extension.h"

namespace {

NTSTATUS passPowerDown(DEVICE_OBJECT* lowerDriver, IRP* irp, PIO_COMPLETION_ROUTINE completion = nullptr,
                       void* context = nullptr) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    if (completion != nullptr) {
        setCompletionRoutine(irp, completion, context);
    }
    PoStartNextPowerIrp(irp);
    return PoCallDriver(lowerDriver, irp);
}

NTSTATUS completePower(IRP* irp, NTSTATUS status) {
    PoStartNextPowerIrp(irp);
    return completeIrp(irp, status);
}

}  // namespace

NTSTATUS NTAPI ZkKernelDevice::dispatchPower(DEVICE_OBJECT* deviceObject, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (ZkSubDeviceExtension* child = childOf(deviceObject)) {
        const KernelDispatchLock lock(child->parent());
        return child->dispatchPower(stack, irp);
    }
    ZkKernelDevice* self = of(deviceObject);
    if (self == nullptr) {
        return completePower(irp, STATUS_INVALID_PARAMETER);
    }

    const IoReference reference(*self);
    const KernelDispatchLock lock(*self);
    if (self->mbDeleted) {
        return completePower(irp, STATUS_DELETE_PENDING);
    }
    if (stack->MinorFunction != IRP_MN_SET_POWER) {
        return passPowerDown(self->m_pLowerDriver, irp);
    }
    const POWER_STATE state = stack->Parameters.Power.State;
    return stack->Parameters.Power.Type == SystemPowerState ? self->onSetSystemPower(state.SystemState, irp)
                                                            : self->onSetDevicePower(state.DeviceState, irp);
}

NTSTATUS ZkKernelDevice::onSetSystemPower(SYSTEM_POWER_STATE systemState, IRP* irp) {
    const POWER_STATE wanted{.DeviceState = systemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3};
    if (wanted.DeviceState == mDevicePowerState) {
        return passPowerDown(m_pLowerDriver, irp);
    }

    // Windows wants every driver of the stack to have seen the system's request before the device's is made.
    IoMarkIrpPending(irp);
    ioIncrement();
    mWantedPowerState = wanted;
    passPowerDown(m_pLowerDriver, irp, onSystemPowerPassed, this);
    return STATUS_PENDING;
}

NTSTATUS NTAPI ZkKernelDevice::onSystemPowerPassed(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    auto* self = static_cast<ZkKernelDevice*>(context);
    self->m_pPendingSystemPowerIrp = irp;
    if (NT_SUCCESS(PoRequestPowerIrp(self->m_pPhysicalDevice, IRP_MN_SET_POWER, self->mWantedPowerState,
                                     onDevicePowerDone, self, nullptr))) {
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    self->m_pPendingSystemPowerIrp = nullptr;
    self->ioDecrement();
    return STATUS_CONTINUE_COMPLETION;
}

void NTAPI ZkKernelDevice::onDevicePowerDone(DEVICE_OBJECT* /*deviceObject*/, UCHAR /*minorFunction*/,
                                             POWER_STATE /*state*/, void* context, IO_STATUS_BLOCK* result) {
    auto* self = static_cast<ZkKernelDevice*>(context);
    completeIrp(std::exchange(self->m_pPendingSystemPowerIrp, nullptr), result->Status);
    self->ioDecrement();
}

NTSTATUS ZkKernelDevice::onSetDevicePower(DEVICE_POWER_STATE state, IRP* irp) {
    const bool isPoweringUp = PwrSetDevicePowerState(state);
    // One reference is held from the first low-power state until a D0 request completes. A D0 request takes that one
    // over, or a new one if there is none.
    if (!mbHoldsLowPowerReference) {
        ioIncrement();
    }
    mbHoldsLowPowerReference = !isPoweringUp;

    const NTSTATUS status =
        passPowerDown(m_pLowerDriver, irp, isPoweringUp ? PwrPowerIrp_CompletionToD0 : nullptr, this);
    DbgPrint("PoCallDriver(pKDEV->m_pLowerDriver, pIrp) returned 0x%08X\n", status);
    return status;
}

// For a device that is removed in its sleep, and so never sees D0 again.
void ZkKernelDevice::releaseLowPowerReference() {
    if (std::exchange(mbHoldsLowPowerReference, false)) {
        ioDecrement();
    }
}

bool ZkKernelDevice::PwrSetDevicePowerState(DEVICE_POWER_STATE state) {
    mDevicePowerState = state;
    if (state == PowerDeviceD0) {
        return true;
    }
    if (state == PowerDeviceD3) {
        ++mPowerDownCount;
        if (m_pDevice != nullptr) {
            m_pDevice->stopStreaming(true, "PwrSetDevicePowerState");
        }
        detachMmeClient(false, true);
        unconfigureDevice();
        mbPoweredDown = true;
    }
    PoSetPowerState(m_pFunctionDevice, DevicePowerState, {.DeviceState = state});
    return false;
}

NTSTATUS NTAPI ZkKernelDevice::PwrPowerIrp_CompletionToD0(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    DbgPrint("ZkKernelDevice::PwrPowerIrp_CompletionToD0");
    if (irp->PendingReturned != FALSE) {
        IoMarkIrpPending(irp);
    }
    auto* self = static_cast<ZkKernelDevice*>(context);
    self->mDevicePowerState = PowerDeviceD0;
    --self->mPowerDownCount;
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Cycling the port waits for the hub, and this may be DISPATCH_LEVEL.
    self->m_cWorkThread.post(WORK_CYCLE_PORT_AFTER_WAKE);
    self->ioDecrement();
    return STATUS_CONTINUE_COMPLETION;
}
