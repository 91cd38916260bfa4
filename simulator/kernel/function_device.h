// What the function drivers that come with Windows have in common: a device object on top of a stack, the Plug and
// Play requests in their usual order, and a power policy that follows the system's. The machine owns such a device, so
// a test can still look at it after its removal.
#pragma once

#include "platform/kernel.h"
#include "simulator/kernel/clock.h"

namespace sim {

class FunctionDevice {
public:
    FunctionDevice() = default;
    FunctionDevice(const FunctionDevice&) = delete;
    FunctionDevice& operator=(const FunctionDevice&) = delete;
    virtual ~FunctionDevice() = default;

    // For AddDevice.
    NTSTATUS attach(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
    // For every major function.
    static NTSTATUS NTAPI dispatch(DEVICE_OBJECT* device, IRP* irp);
    static FunctionDevice& of(const DEVICE_OBJECT* device);

    // These are null once the device has been removed.
    DEVICE_OBJECT* deviceObject() const { return mDevice; }
    DEVICE_OBJECT* physicalDevice() const { return mPhysicalDevice; }
    DEVICE_OBJECT* lowerDevice() const { return mLowerDevice; }

    bool isStarted() const { return mStarted; }

protected:
    // All run at PASSIVE_LEVEL: after the bus driver on the way up, and before it on the way down. A start that fails
    // is followed by a stop too.
    virtual NTSTATUS start(IRP* irp) = 0;
    virtual void stop() = 0;
    virtual void powerDown() {}
    virtual void powerUp() {}

private:
    NTSTATUS onPnp(IRP* irp);
    NTSTATUS onStart(IRP* irp);
    NTSTATUS onRemove(IRP* irp);
    NTSTATUS onPower(IRP* irp);
    NTSTATUS followSystemPower(IRP* irp, SYSTEM_POWER_STATE state);
    void stopIfStarted();
    NTSTATUS passDown(IRP* irp);

    DEVICE_OBJECT* mDevice = nullptr;
    DEVICE_OBJECT* mPhysicalDevice = nullptr;
    DEVICE_OBJECT* mLowerDevice = nullptr;
    bool mStarted = false;
};

// Sends a request whose next stack location is filled in, and answers its status. The caller still has it afterwards.
NTSTATUS callAndWait(DEVICE_OBJECT* target, IRP* irp, Duration timeout = kForever);

// An internal device control request with a pointer as its first argument and as its system buffer.
NTSTATUS sendInternalControl(DEVICE_OBJECT* target, ULONG code, void* argument);

}  // namespace sim
