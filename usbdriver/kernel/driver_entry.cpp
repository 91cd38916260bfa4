// Load and unload. Only the registry path, the list of process holds and the driver object live between the two: all
// else belongs to a device.
#include <algorithm>
#include <cstring>

#include "platform/kernel.h"
#include "shared/driver_name.h"
#include "shared/versions.h"
#include "usbdriver/coders/coder_table.h"
#include "usbdriver/kernel/image_hold.h"
#include "usbdriver/kernel/process_hold.h"
#include "usbdriver/kernel/registry.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

void NTAPI driverUnload(DRIVER_OBJECT* /*driverObject*/) {
    ProcessHold::termAll();
    DbgPrint("UNLOAD %s (USB) %s built:%s - %s\n", getAsioDriverName(), kDriverVersionText, __DATE__, __TIME__);
}

void installDispatchTable(DRIVER_OBJECT& driverObject) {
    driverObject.DriverExtension->AddDevice = ZkKernelDevice::addDevice;
    driverObject.MajorFunction[IRP_MJ_CREATE] = ZkKernelDevice::dispatchCreate;
    driverObject.MajorFunction[IRP_MJ_CLOSE] = ZkKernelDevice::dispatchClose;
    driverObject.MajorFunction[IRP_MJ_DEVICE_CONTROL] = ZkKernelDevice::DISPIOCTL;
    driverObject.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = ZkKernelDevice::dispatchInternalControl;
    driverObject.MajorFunction[IRP_MJ_SYSTEM_CONTROL] = ZkKernelDevice::dispatchSystemControl;
    driverObject.MajorFunction[IRP_MJ_POWER] = ZkKernelDevice::dispatchPower;
    driverObject.MajorFunction[IRP_MJ_PNP] = ZkKernelDevice::dispatchPnp;
}

// A path that does not fit is dropped like a missing one: cut short, it might name somebody else's key.
void keepRegistryPath(const UNICODE_STRING* path) {
    if (path != nullptr && path->Buffer != nullptr && path->Length <= sizeof gRegistryPath - sizeof(WCHAR)) {
        std::memcpy(gRegistryPath, path->Buffer, path->Length);
    }
}

void prepareSettingsKeys() {
    // An installation starts from the default settings. The flag itself is left for the device to consume.
    if (registryGetLong(gRegistryPath, kDriverSetupActiveValue, 0) != 0) {
        deleteRegistryKeyTree(kParametersKey);
    }
    // Writing a value creates a missing key, parents first.
    for (const WCHAR* key : {kServiceKey, kParametersKey, kMmeParametersKey}) {
        registrySetLong(key, L"Check", 0);
    }
}

}  // namespace

extern "C" NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath) {
    DbgPrint("LOAD %s (USB) %s built:%s - %s\n", getAsioDriverName(), kDriverVersionText, __DATE__, __TIME__);

    ProcessHold::initAll();
    ImageHold::init(driverObject);
    std::ranges::fill(gRegistryPath, L'\0');
    if (driverObject != nullptr) {
        driverObject->DriverUnload = driverUnload;
        installDispatchTable(*driverObject);
        keepRegistryPath(registryPath);
    }
    selectDmaCoders(kCpuLevelBest);
    prepareSettingsKeys();
    return STATUS_SUCCESS;
}
