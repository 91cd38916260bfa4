#include "wdmadapter/device_start.h"

#include <atomic>

#include "shared/kernel/relative_time.h"
#include "wdmadapter/mme_adapter.h"

namespace {

constexpr ULONG kMaxSubdevices = 3;
constexpr int32_t kGatePollMs = 20;
constexpr int32_t kGateBudgetMs = 5000;

// The adapter sends its requests to the physical device object, which port class does not pass to the start routine.
// So only one device at a time may be between AddDevice and its start. A start finds its physical device object at the
// bottom of its own stack, which is also there when a stopped device starts again. A device whose start never comes,
// because it went before, would hold the gate for good; so a device that has waited out the budget takes it over.
std::atomic<int32_t> gAddDeviceGate = 0;
std::atomic<DEVICE_OBJECT*> gPendingPdo = nullptr;

NTSTATUS passGate(DEVICE_OBJECT* physicalDevice) {
    int32_t budgetMs = kGateBudgetMs;
    DEVICE_OBJECT* holder = nullptr;
    while (++gAddDeviceGate != 1) {
        --gAddDeviceGate;

        // The statuses of an interrupted wait, and STATUS_TIMEOUT, would pass for success.
        if (pauseThread(kGatePollMs, /*alertable=*/true) != STATUS_SUCCESS) {
            return STATUS_CANCELLED;
        }
        DEVICE_OBJECT* const pending = gPendingPdo;
        budgetMs = pending == holder ? budgetMs - kGatePollMs : kGateBudgetMs;
        holder = pending;
        if (budgetMs >= 0) {
            continue;
        }
        // The gate stays held, now for this device. A holder that starts after all no longer releases it.
        if (holder != nullptr && gPendingPdo.compare_exchange_strong(holder, physicalDevice)) {
            return STATUS_SUCCESS;
        }
        return STATUS_IO_TIMEOUT;
    }
    gPendingPdo = physicalDevice;
    return STATUS_SUCCESS;
}

// Releases the gate if this device holds it.
void takePendingPdo(DEVICE_OBJECT* physicalDevice) {
    if (gPendingPdo.compare_exchange_strong(physicalDevice, nullptr)) {
        --gAddDeviceGate;
    }
}

NTSTATUS gatedAddAdapterDevice(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDevice, PCPFNSTARTDEVICE startDevice,
                               ULONG maxSubdevices, ULONG extensionSize) {
    if (startDevice == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = passGate(physicalDevice);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PcAddAdapterDevice(driverObject, physicalDevice, startDevice, maxSubdevices, extensionSize);
    if (!NT_SUCCESS(status)) {
        takePendingPdo(physicalDevice);
    }
    return status;
}

NTSTATUS NTAPI adapterStartDevice(DEVICE_OBJECT* functionDevice, IRP* irp, IResourceList* /*resources*/) {
    DEVICE_OBJECT* physicalDevice = IoGetDeviceAttachmentBaseRef(functionDevice);
    if (physicalDevice == nullptr || physicalDevice == functionDevice) {
        if (physicalDevice != nullptr) {
            ObDereferenceObject(physicalDevice);
        }
        return STATUS_INVALID_PARAMETER;
    }
    takePendingPdo(physicalDevice);
    // From here on the miniports keep the adapter alive, and the adapter its physical device object.
    const Ref<MMEAdapter> adapter = MMEAdapter::create(*functionDevice, *physicalDevice);
    ObDereferenceObject(physicalDevice);
    return adapter ? adapter->init(irp) : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace

NTSTATUS NTAPI adapterAddDevice(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDevice) {
    return gatedAddAdapterDevice(driverObject, physicalDevice, adapterStartDevice, kMaxSubdevices, 0);
}
