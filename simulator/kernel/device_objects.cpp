/*
 * Creates, stacks and frees device objects. Each is a zeroed block with the driver's extension
 * behind it, a record in mDevices and an entry among the counted objects. An attached device holds
 * a reference to the one below it. Deletion therefore only marks a device and drops its first
 * reference; freeDevice unlinks it and returns the memory when the last one goes.
 */
#include <cstring>

#include "simulator/kernel/io_manager.h"
#include "simulator/kernel/memory.h"
#include "simulator/kernel/objects.h"

namespace sim {
namespace {

// Rounds the size up so that the extension is aligned too: a size of 330 with an alignment of 16
// would give 345 / 16 * 16 = 336.
constexpr size_t kExtensionOffset = (sizeof(DEVICE_OBJECT) + MEMORY_ALLOCATION_ALIGNMENT - 1) /
                                    MEMORY_ALLOCATION_ALIGNMENT * MEMORY_ALLOCATION_ALIGNMENT;

}  // namespace

// Also serves as the validity check: topOf and detach call it and ignore the result.
IoManager::DeviceRecord& IoManager::recordOf(DEVICE_OBJECT* device) {
    const auto found = mDevices.find(device);
    require(found != mDevices.end(), "something that is no device object, or no longer, is used as one");
    return found->second;
}

DEVICE_OBJECT* IoManager::createDevice(DRIVER_OBJECT* driver, ULONG extensionSize) {
    const size_t size = kExtensionOffset + extensionSize;
    auto* const bytes = static_cast<uint8_t*>(memory().allocate(BlockKind::DeviceObject, size));
    std::memset(bytes, 0, size);
    auto* const device = reinterpret_cast<DEVICE_OBJECT*>(bytes);
    device->Type = IO_TYPE_DEVICE;
    device->DriverObject = driver;
    device->NextDevice = std::exchange(driver->DeviceObject, device);
    // While this flag is set, attach() refuses to put another device on top.
    device->Flags = DO_DEVICE_INITIALIZING;
    device->StackSize = 1;
    device->DeviceExtension = extensionSize != 0 ? bytes + kExtensionOffset : nullptr;
    mDevices[device] = {};
    // The shared pointer has no owner and so never deletes the device; its block goes back through
    // freeDevice.
    objects().insert(ObjectKind::Device, std::shared_ptr<void>(std::shared_ptr<void>(), device),
                     {.onLastReference = [this, device] { freeDevice(device); }});
    return device;
}

void IoManager::deleteDevice(DEVICE_OBJECT* device) {
    DeviceRecord& record = recordOf(device);
    require(!record.deleted, "a device object is deleted twice");
    require(record.attachedTo == nullptr, "a device object is deleted while it is attached to a stack");
    // The mark has to come first, because the dereference may run freeDevice at once, which checks
    // the mark and erases the record.
    record.deleted = true;
    objects().dereference(device);
}

void IoManager::freeDevice(DEVICE_OBJECT* device) {
    require(recordOf(device).deleted, "a device object is dereferenced more often than it was referenced");
    // Walking by the address of each link spares a special case for the head of the list.
    DEVICE_OBJECT** link = &device->DriverObject->DeviceObject;
    while (*link != device) {
        link = &(*link)->NextDevice;
    }
    *link = device->NextDevice;
    mDevices.erase(device);
    memory().free(device, BlockKind::DeviceObject);
}

DEVICE_OBJECT* IoManager::attach(DEVICE_OBJECT* device, DEVICE_OBJECT* target) {
    // The device goes on top of the whole stack, whichever of its devices was named as the target.
    DEVICE_OBJECT* const top = topOf(target);
    if (recordOf(top).deleted || (top->Flags & DO_DEVICE_INITIALIZING) != 0) {
        return nullptr;
    }
    recordOf(device).attachedTo = top;
    objects().reference(top);
    top->AttachedDevice = device;
    // One stack location more than below gives each device its own in a request: 1 for the bottom,
    // 2 for the next, 3 for a third.
    device->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

void IoManager::detach(DEVICE_OBJECT* lower) {
    recordOf(lower);
    require(lower->AttachedDevice != nullptr, "a device is detached from one that has none attached");
    recordOf(std::exchange(lower->AttachedDevice, nullptr)).attachedTo = nullptr;
    // Comes last, since it may free the lower device.
    objects().dereference(lower);
}

DEVICE_OBJECT* IoManager::topOf(DEVICE_OBJECT* device) {
    recordOf(device);
    while (device->AttachedDevice != nullptr) {
        device = device->AttachedDevice;
    }
    return device;
}

const DEVICE_OBJECT* IoManager::bottomOf(const DEVICE_OBJECT* device) const {
    const auto found = mDevices.find(device);
    // Follows the records downwards until a device is attached to nothing. A device without a
    // record is returned as it is.
    return found != mDevices.end() && found->second.attachedTo != nullptr ? bottomOf(found->second.attachedTo) : device;
}

}  // namespace sim

using namespace sim;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING /*name*/, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN /*exclusive*/, PDEVICE_OBJECT* result) {
    const KernelCall call(APC_LEVEL);
    *result = nullptr;
    if (!machine().mayAllocate()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    DEVICE_OBJECT* const device = io().createDevice(driver, extensionSize);
    device->DeviceType = type;
    device->Characteristics = characteristics;
    *result = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
    const KernelCall call(APC_LEVEL);
    io().deleteDevice(device);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT device, PDEVICE_OBJECT target) {
    const KernelCall call(DISPATCH_LEVEL);
    return io().attach(device, target);
}

PDEVICE_OBJECT IoGetDeviceAttachmentBaseRef(PDEVICE_OBJECT device) {
    const KernelCall call(DISPATCH_LEVEL);
    auto* const base = const_cast<DEVICE_OBJECT*>(io().bottomOf(device));
    // This reference belongs to the caller, who has to drop it.
    objects().reference(base);
    return base;
}

void IoDetachDevice(PDEVICE_OBJECT lower) {
    const KernelCall call(PASSIVE_LEVEL);
    io().detach(lower);
}
