#include "wdmadapter/device_start.h"

#include <atomic>

#include "shared/kernel/relative_time.h"
#include "wdmadapter/mme_adapter.h"

namespace {

constexpr ULONG kMaxSubdevices = 3;
constexpr int32_t kGatePollMs = 20;
constexpr int32_t kGateBudgetMs = 5000;

// The adapter sends its requests to the physical device object, which port class does not pass to the start routine.
// So it waits here from AddDevice until the start, and the gate lets only one device at a time be that far.
std::atomic<int32_t> gAddDeviceGate = 0;
std::atomic<DEVICE_OBJECT*> gPendingPdo = nullptr;

NTSTATUS passGate() {
    int32_t budgetMs = kGateBudgetMs;
    while (++gAddDeviceGate != 1) {
        --gAddDeviceGate;

        // The statuses of an interrupted wait, and STATUS_TIMEOUT, would pass for success.
        if (pauseThread(kGatePollMs, /*alertable=*/true) != STATUS_SUCCESS) {
            return STATUS_CANCELLED;
        }
        budgetMs -= kGatePollMs;
        if (budgetMs < 0) {
            return STATUS_IO_TIMEOUT;
        }
    }
    return STATUS_SUCCESS;
}

DEVICE_OBJECT* takePendingPdo() {
    DEVICE_OBJECT* physicalDevice = gPendingPdo.exchange(nullptr);
    if (physicalDevice != nullptr) {
        --gAddDeviceGate;
    }
    return physicalDevice;
}

NTSTATUS gatedAddAdapterDevice(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDevice, PCPFNSTARTDEVICE startDevice,
                               ULONG maxSubdevices, ULONG extensionSize) {
    if (startDevice == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS status = passGate();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    gPendingPdo = physicalDevice;
    status = PcAddAdapterDevice(driverObject, physicalDevice, startDevice, maxSubdevices, extensionSize);
    if (!NT_SUCCESS(status)) {
        takePendingPdo();
    }
    return status;
}

NTSTATUS NTAPI adapterStartDevice(DEVICE_OBJECT* functionDevice, IRP* irp, IResourceList* /*resources*/) {
    DEVICE_OBJECT* physicalDevice = takePendingPdo();
    if (physicalDevice == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // From here on the miniports keep the adapter alive.
    const Ref<MMEAdapter> adapter = MMEAdapter::create(*functionDevice, *physicalDevice);
    return adapter ? adapter->init(irp) : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace

NTSTATUS NTAPI adapterAddDevice(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDevice) {
    return gatedAddAdapterDevice(driverObject, physicalDevice, adapterStartDevice, kMaxSubdevices, 0);
}
