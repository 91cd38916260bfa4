// The requests that the function device only passes on, and their routing to the children.
#include "shared/kernel/irp.h"
#include "usbdriver/kernel/synchronous_call.h"
#include "usbdriver/kernel/zk_kernel_device.h"
#include "usbdriver/kernel/zk_sub_device_extension.h"

ZkSubDeviceExtension* ZkKernelDevice::childOf(const DEVICE_OBJECT* deviceObject) {
    if (deviceObject->DeviceType != kWdmChildDeviceType && deviceObject->DeviceType != kMidiChildDeviceType) {
        return nullptr;
    }
    return static_cast<ZkSubDeviceExtension*>(deviceObject->DeviceExtension);
}

// Comes at whatever IRQL the sender likes, so there is no lock here.
NTSTATUS NTAPI ZkKernelDevice::dispatchInternalControl(DEVICE_OBJECT* deviceObject, IRP* irp) {
    if (const ZkSubDeviceExtension* child = childOf(deviceObject)) {
        IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
        return deviceObject->DeviceType == kMidiChildDeviceType ? child->parent().dispatchMidiChild(stack, irp)
                                                                : child->parent().onMmeRequest(stack, irp);
    }
    ZkKernelDevice* self = of(deviceObject);
    if (self == nullptr) {
        return completeIrp(irp, STATUS_INVALID_PARAMETER);
    }

    const IoReference reference(*self);
    if (self->mbDeleted) {
        return completeIrp(irp, STATUS_DEVICE_REMOVED);
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(self->m_pLowerDriver, irp);
}

NTSTATUS NTAPI ZkKernelDevice::dispatchSystemControl(DEVICE_OBJECT* deviceObject, IRP* irp) {
    ZkKernelDevice* self = of(deviceObject);
    if (self == nullptr) {
        return completeIrp(irp, STATUS_NOT_SUPPORTED);
    }

    const KernelDispatchLock lock(*self);
    const IoReference reference(*self);
    if (self->mbDeleted) {
        return completeIrp(irp, STATUS_DEVICE_REMOVED);
    }
    const NTSTATUS status = forwardAndWait(self->m_pLowerDriver, irp);
    return completeIrp(irp, status, irp->IoStatus.Information);
}
