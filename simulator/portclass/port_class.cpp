// What portcls.sys exports.
#include <algorithm>

#include "simulator/kernel/machine.h"
#include "simulator/portclass/service_group.h"
#include "simulator/portclass/sound_card.h"

using namespace sim;

namespace {

SoundCard& cardOf(const DEVICE_OBJECT* device) {
    // The cast is unchecked, so the device must belong to a card that PcAddAdapterDevice made.
    return static_cast<SoundCard&>(FunctionDevice::of(device));
}

void NTAPI unloadAdapterDriver(DRIVER_OBJECT* /*driver*/) {
    // Objects still counted as living here are references that the driver failed to release, so
    // the machine halts.
    require(Counted::living() == 0, "the adapter still holds a port or a service group when it is unloaded");
}

// The machine can refuse the allocation, which lets a driver meet the failure path. The caller's
// pointer is then null, and the status says that resources are insufficient.
template <typename Object, typename Interface>
NTSTATUS make(Interface** object) {
    *object = machine().mayAllocate() ? new Object : nullptr;
    return *object != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace

extern "C" {

NTSTATUS NTAPI PcInitializeAdapterDriver(DRIVER_OBJECT* driver, UNICODE_STRING* /*registryPath*/,
                                         PDRIVER_ADD_DEVICE addDevice) {
    const KernelCall call(PASSIVE_LEVEL);
    driver->DriverExtension->AddDevice = addDevice;
    driver->DriverUnload = unloadAdapterDriver;
    // Every major function gets the same dispatcher. Entries that the driver set before this call
    // are overwritten, so its own must come after it.
    std::ranges::fill(driver->MajorFunction, FunctionDevice::dispatch);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI PcAddAdapterDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice, PCPFNSTARTDEVICE startRoutine,
                                  ULONG maxSubdevices, ULONG /*extensionSize*/) {
    const KernelCall call(PASSIVE_LEVEL);
    // The start routine and the limit on subdevices go to the new card. The driver gets the status
    // of attaching it to the physical device.
    return machine().add<SoundCard>(startRoutine, maxSubdevices).attach(driver, physicalDevice);
}

NTSTATUS NTAPI PcNewPort(IPort** port, REFCLSID portClass) {
    const KernelCall call(PASSIVE_LEVEL);
    // The class is compared before anything is allocated, so an unknown one answers
    // STATUS_NOT_SUPPORTED and leaves the caller's pointer untouched.
    if (portClass == guid::kWavePortClass) {
        return make<WavePort>(port);
    }
    return portClass == guid::kTopologyPortClass ? make<TopologyPort>(port) : STATUS_NOT_SUPPORTED;
}

NTSTATUS NTAPI PcNewServiceGroup(IServiceGroup** group, IUnknown* /*outer*/) {
    const KernelCall call(PASSIVE_LEVEL);
    return make<ServiceGroup>(group);
}

NTSTATUS NTAPI PcRegisterSubdevice(DEVICE_OBJECT* device, WCHAR* name, IUnknown* port) {
    const KernelCall call(PASSIVE_LEVEL);
    std::string narrowName;
    for (; *name != L'\0'; ++name) {
        // Keeps the low byte of each character, which leaves Latin-1 names as they are.
        narrowName += static_cast<char>(*name);
    }
    return cardOf(device).registerSubdevice(narrowName, port);
}

NTSTATUS NTAPI PcRegisterPhysicalConnection(DEVICE_OBJECT* device, IUnknown* from, ULONG fromPin, IUnknown* to,
                                            ULONG toPin) {
    const KernelCall call(PASSIVE_LEVEL);
    // The wire is registered on the card of this device, and no status comes back from it, so the
    // call reports success whenever it returns.
    cardOf(device).registerWire(from, fromPin, to, toPin);
    return STATUS_SUCCESS;
}

}  // extern "C"
