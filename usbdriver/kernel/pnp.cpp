// Plug and Play requests of the function device.
#include <utility>

#include "shared/kernel/irp.h"
#include "shared/kernel/pool.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/synchronous_call.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"
#include "usbdriver/kernel/zk_sub_device_extension.h"

namespace {

// The base reference and the two of the query itself, so in effect a started device never agrees to stop.
constexpr int32_t kBusyIoCount = 3;

constexpr int32_t kWaitBeforeUnconfigureMs = 500;
constexpr int32_t kRemoveWaits = 10;
constexpr int32_t kRemoveWaitMs = 2000;

// Room for both children and a closing null.
constexpr size_t kChildRelationsSize = sizeof(DEVICE_RELATIONS) + (2 * sizeof(DEVICE_OBJECT*));

NTSTATUS passDown(DEVICE_OBJECT* lowerDriver, IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    return IoCallDriver(lowerDriver, irp);
}

// For a request that this driver has acted on and agrees to.
NTSTATUS succeedAndPassDown(DEVICE_OBJECT* lowerDriver, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    return passDown(lowerDriver, irp);
}

NTSTATUS queryCapabilities(DEVICE_OBJECT* lowerDriver, IRP* irp) {
    forwardAndWait(lowerDriver, irp);
    DEVICE_CAPABILITIES* capabilities = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    capabilities->SurpriseRemovalOK = TRUE;
    capabilities->Removable = TRUE;
    return completeIrp(irp, STATUS_SUCCESS);
}

void freeRelations(DEVICE_RELATIONS* relations) {
    if (relations == nullptr) {
        return;
    }
    for (DEVICE_OBJECT* device : std::span(relations->Objects, relations->Count)) {
        ObDereferenceObject(device);
    }
    poolFree(relations);
}

void reportChild(DEVICE_RELATIONS& relations, ZkSubDeviceExtension* child, const char* logLine) {
    if (child == nullptr) {
        return;
    }
    DbgPrint(logLine);
    child->setReported();
    ObReferenceObject(child->deviceObject());
    std::span(relations.Objects, ++relations.Count).back() = child->deviceObject();
}

}  // namespace

NTSTATUS NTAPI ZkKernelDevice::dispatchPnp(DEVICE_OBJECT* deviceObject, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    if (ZkSubDeviceExtension* child = childOf(deviceObject)) {
        const KernelDispatchLock lock(child->parent());
        return child->dispatchPnp(stack, irp);
    }
    ZkKernelDevice* self = of(deviceObject);
    if (self == nullptr) {
        return completeIrp(irp, STATUS_INVALID_PARAMETER);
    }

    // These two wait for threads that take the lock, so they hold it for only part of the way.
    if (stack->MinorFunction == IRP_MN_STOP_DEVICE) {
        return self->onStop(irp);
    }
    if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        return self->onRemove(irp);
    }
    const KernelDispatchLock lock(*self);
    const IoReference reference(*self);
    return self->onPnpRequest(*stack, irp);
}

NTSTATUS ZkKernelDevice::onPnpRequest(const IO_STACK_LOCATION& stack, IRP* irp) {
    switch (stack.MinorFunction) {
    case IRP_MN_START_DEVICE:
        return onStart(irp);
    case IRP_MN_QUERY_STOP_DEVICE:
        if (mbStarted && ioCount() >= kBusyIoCount) {
            return completeIrp(irp, STATUS_UNSUCCESSFUL);
        }
        mbStopPending = mbStarted.load();
        return succeedAndPassDown(m_pLowerDriver, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        mbStopPending = false;
        return succeedAndPassDown(m_pLowerDriver, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (mbStarted) {
            mbRemovePending = true;
            KeWaitForEvent(&m_cStopEvent, kWaitForever, WaitId::QueryRemove);
        }
        return succeedAndPassDown(m_pLowerDriver, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        mbRemovePending = false;
        return succeedAndPassDown(m_pLowerDriver, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        return onSurpriseRemoval(irp);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        return onQueryRelations(stack.Parameters.QueryDeviceRelations.Type, irp);
    case IRP_MN_QUERY_CAPABILITIES:
        return queryCapabilities(m_pLowerDriver, irp);
    default:
        return passDown(m_pLowerDriver, irp);
    }
}

NTSTATUS ZkKernelDevice::onStart(IRP* irp) {
    NTSTATUS status = forwardAndWait(m_pLowerDriver, irp);
    if (NT_SUCCESS(status)) {
        mDevicePowerState = PowerDeviceD0;
        mPowerDownCount = 0;
        status = startDevice();
    }
    return completeIrp(irp, status);
}

NTSTATUS ZkKernelDevice::onQueryRelations(DEVICE_RELATION_TYPE type, IRP* irp) {
    // The installer lets the children appear once their drivers are in place.
    if (mDriverSetupActive != 0) {
        DbgPrint("IRP_MN_QUERY_DEVICE_RELATIONS Setup:%d\n", mDriverSetupActive.load());
        return passDown(m_pLowerDriver, irp);
    }
    if (type != BusRelations || (m_pMidiChild == nullptr && m_pWdmChild == nullptr)) {
        return passDown(m_pLowerDriver, irp);
    }

    auto* relations = static_cast<DEVICE_RELATIONS*>(poolAllocPaged(kChildRelationsSize));
    if (relations == nullptr) {
        return completeIrp(irp, STATUS_INSUFFICIENT_RESOURCES, irp->IoStatus.Information);
    }
    std::memset(relations, 0, kChildRelationsSize);
    reportChild(*relations, m_pMidiChild, "register SubDevice - MIDI\n");
    reportChild(*relations, m_pWdmChild, "register SubDevice - WDM\n");

    freeRelations(reinterpret_cast<DEVICE_RELATIONS*>(irp->IoStatus.Information));
    irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
    irp->IoStatus.Status = STATUS_SUCCESS;
    forwardAndWait(m_pLowerDriver, irp);
    return completeIrp(irp, STATUS_SUCCESS, irp->IoStatus.Information);
}

NTSTATUS ZkKernelDevice::onStop(IRP* irp) {
    const IoReference reference(*this);
    KernelDispatchLock lock(*this);
    DbgPrint("IRP_MN_STOP_DEVICE\n");
    mbStopPending = true;
    detachMmeClient(false, true);
    cancelChildRequests();
    if (m_pDevice != nullptr) {
        m_pDevice->stopStreaming(false, "IRP_MN_STOP_DEVICE");
        // A recovery may be waiting for the lock. Like all other work, it finds the device unusable.
        lock.unlockMutex();
        m_pDevice->stopThreadBank();
    }
    // Lets the requests in flight run out.
    sleepMilliseconds(kWaitBeforeUnconfigureMs);

    const KernelDispatchLock lockAgain(*this);
    stopDevice();
    return succeedAndPassDown(m_pLowerDriver, irp);
}

NTSTATUS ZkKernelDevice::onSurpriseRemoval(IRP* irp) {
    DbgPrint("IRP_MN_SURPRISE_REMOVAL\n");
    mbSurpriseRemoved = true;
    detachMmeClient(true, true);
    notifyMidiClientRemoved();
    if (m_pDevice != nullptr) {
        m_pDevice->deviceUnplugged();
        abortIsocPipes("IRP_MN_SURPRISE_REMOVAL");
    }
    stopDevice();
    setDeviceInterfaceState(false, true);

    irp->IoStatus.Status = STATUS_SUCCESS;
    forwardAndWait(m_pLowerDriver, irp);
    return completeIrp(irp, STATUS_SUCCESS);
}

NTSTATUS ZkKernelDevice::onRemove(IRP* irp) {
    KernelDispatchLock lock(*this);
    DbgPrint("IRP_MN_REMOVE_DEVICE\n");
    mbRemoved = true;
    endAllTraffic();
    removeChildren();
    mbDeleted = true;
    const NTSTATUS status = succeedAndPassDown(m_pLowerDriver, irp);

    releaseLowPowerReference();
    // The base reference, from AddDevice.
    ioDecrement();
    releaseBusInterfaces();
    lock.unlockMutex();

    // A handle that stays open must not hold the Plug and Play manager up for ever.
    for (int32_t waits = 0; waits < kRemoveWaits; ++waits) {
        if (KeWaitForEvent(&m_cRemoveEvent, kRemoveWaitMs, WaitId::Remove) == STATUS_SUCCESS) {
            break;
        }
    }
    teardown();
    IoDetachDevice(m_pLowerDriver);
    IoDeleteDevice(m_pFunctionDevice);
    return status;
}

void ZkKernelDevice::endAllTraffic() {
    if (m_pDevice == nullptr) {
        return;
    }
    detachMmeClient(true, true);
    m_pDevice->deviceUnplugged();
    cancelChildRequests();
    freeIrpPool();
    abortIsocPipes("IRP_MN_REMOVE_DEVICE");
    stopDevice();
}

void ZkKernelDevice::removeChildren() {
    if (m_pMidiChild != nullptr) {
        std::exchange(m_pMidiChild, nullptr)->removeDevice();
    }
    if (m_pWdmChild != nullptr) {
        // The adapter connects without the lock, so it may have come back meanwhile.
        detachMmeClient(true, true);
        std::exchange(m_pWdmChild, nullptr)->removeDevice();
    }
}
