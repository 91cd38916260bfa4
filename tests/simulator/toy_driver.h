// The smallest function driver that Windows would accept, on a bus of its own, for tests to spoil.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simulator/kernel/machine.h"

namespace test {

// The return value comes from the parameter, not from irp, because the IRP may be gone once
// IoCompleteRequest has run.
inline NTSTATUS complete(IRP* irp, NTSTATUS status, size_t length = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = length;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

class ToyBus : public sim::BuiltInDriver {
public:
    ToyBus() : BuiltInDriver("toy bus") {}

    NTSTATUS dispatch(DEVICE_OBJECT* /*device*/, IRP* irp) override {
        // Only the minor code is compared, whatever the major one. A code above the limit
        // completes with the status it came with, as Plug and Play requires of a bus driver for
        // requests it does not handle.
        const bool isKnown = IoGetCurrentIrpStackLocation(irp)->MinorFunction <= IRP_MN_SURPRISE_REMOVAL;
        return complete(irp, isKnown ? STATUS_SUCCESS : irp->IoStatus.Status);
    }

    sim::DeviceNode& plug() {
        DEVICE_OBJECT* device = nullptr;
        IoCreateDevice(driverObject(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
        device->Flags &= ~DO_DEVICE_INITIALIZING;
        sim::PlugAndPlay& manager = sim::machine().plugAndPlay();
        sim::DeviceNode& node = manager.plug({device, {"TOY"}, "1", [device] { IoDeleteDevice(device); }});
        manager.settle();
        return node;
    }
};

class ToyDriver : public sim::BuiltInDriver {
public:
    static constexpr GUID kInterface = {0x70E, 0, 0, {}};

    ToyDriver() : BuiltInDriver("toy", {"TOY"}) {}

    NTSTATUS addDevice(DEVICE_OBJECT* physicalDevice) override {
        DEVICE_OBJECT* device = nullptr;
        IoCreateDevice(driverObject(), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
        lower = IoAttachDeviceToDeviceStack(device, physicalDevice);
        device->Flags &= ~DO_DEVICE_INITIALIZING;
        IoRegisterDeviceInterface(physicalDevice, &kInterface, nullptr, &mLink);
        return IoSetDeviceInterfaceState(&mLink, TRUE);
    }

    NTSTATUS dispatch(DEVICE_OBJECT* device, IRP* irp) override {
        // A copy, because the IRP may be freed by the time IoCallDriver returns, and the check for
        // removal below still needs both function codes.
        const IO_STACK_LOCATION request = *IoGetCurrentIrpStackLocation(irp);
        if (request.MajorFunction == IRP_MJ_DEVICE_CONTROL) {
            return onControl(irp);
        }
        if (request.MajorFunction == IRP_MJ_PNP) {
            pnpRequests.push_back(request.MinorFunction);
            // An empty refusedPnpRequest equals no code, so nothing is refused by default. A
            // refused request is already in pnpRequests but never reaches the lower driver.
            if (request.MinorFunction == refusedPnpRequest) {
                return complete(irp, STATUS_UNSUCCESSFUL);
            }
        }
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(lower, irp);
        // Removal goes down first, while lower is still attached. The link is freed only after the
        // interface has been disabled through it, and the device is deleted last.
        if (request.MajorFunction == IRP_MJ_PNP && request.MinorFunction == IRP_MN_REMOVE_DEVICE) {
            IoSetDeviceInterfaceState(&mLink, FALSE);
            RtlFreeUnicodeString(&mLink);
            IoDetachDevice(lower);
            IoDeleteDevice(device);
        }
        return status;
    }

    std::function<NTSTATUS(IRP*)> onControl;
    std::optional<UCHAR> refusedPnpRequest;
    DEVICE_OBJECT* lower = nullptr;
    std::vector<UCHAR> pnpRequests;

private:
    UNICODE_STRING mLink = {};
};

// A machine on which a process has the toy device open.
struct ToyMachine {
    explicit ToyMachine(const sim::MachineOptions& options = {}) : machine(options) {
        process.open(machine.plugAndPlay().interfaces(ToyDriver::kInterface).at(0).path, file);
    }

    sim::IoResult control(void* output = nullptr, size_t length = 0) {
        return process.deviceIoControl(file, 0, nullptr, 0, output, length);
    }

    // The order of these members matters: the driver is added before the bus plugs its device, so
    // that the device finds it. The constructor's body then opens the first interface, and at(0)
    // throws if the device offered none.
    sim::Machine machine;
    ToyDriver& driver = machine.add<ToyDriver>();
    sim::DeviceNode& node = machine.add<ToyBus>().plug();
    sim::Process process;
    HANDLE file = nullptr;
};

}  // namespace test
