// The extension of a child device object: the MIDI child, to which a USB MIDI class driver binds, or the WDM child, to
// which the adapter binds. It plays the bus driver for them. The parent creates it when it starts and deletes it when
// it is removed.
//
// Requests come at PASSIVE_LEVEL under the parent's dispatch lock. The flags may be read anywhere.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/kernel.h"
#include "shared/device_id.h"

class ZkKernelDevice;

class ZkSubDeviceExtension {
public:
    // With a product or an interface number the hardware ID is that of a USB interface; else it is the given text.
    void init(ZkKernelDevice* parent, DEVICE_OBJECT* deviceObject, DeviceId id, uint8_t interfaceNumber,
              const char* idText, const char* deviceText);
    // The extension goes with the device object.
    void removeDevice();

    NTSTATUS dispatchPnp(const IO_STACK_LOCATION* stack, IRP* irp);
    NTSTATUS dispatchPower(const IO_STACK_LOCATION* stack, IRP* irp);

    // Around a restart of the device.
    void suspend();
    void resume() { mBusy = false; }
    void cancelRequests();

    ZkKernelDevice& parent() const { return *mParent; }
    DEVICE_OBJECT* deviceObject() const { return mDeviceObject; }
    bool isStarted() const { return mStarted; }
    bool isPoweredDown() const { return mPoweredDown; }
    bool isRemoved() const { return mRemoved; }
    bool isBusy() const { return mBusy; }
    void setReported() { mReported = true; }

private:
    static constexpr size_t kHardwareIdSize = 257;
    static constexpr size_t kDeviceTextSize = 260;

    bool isMidiChild() const;
    void setStarted(bool started, bool poweredDown);

    NTSTATUS onPnpRequest(const IO_STACK_LOCATION& stack, IO_STATUS_BLOCK& result);
    NTSTATUS onStart();
    void onStop();
    void onRemove();
    NTSTATUS queryId(BUS_QUERY_ID_TYPE type, IO_STATUS_BLOCK& result) const;
    NTSTATUS onPowerRequest(const IO_STACK_LOCATION& stack, NTSTATUS presetStatus);
    void powerDown();

    ZkKernelDevice* mParent = nullptr;
    DEVICE_OBJECT* mDeviceObject = nullptr;
    std::atomic<bool> mStarted = false;
    std::atomic<bool> mPoweredDown = false;
    std::atomic<bool> mRemoved = false;
    std::atomic<bool> mBusy = false;
    // The child was in the last answer about the parent's bus relations.
    bool mReported = false;
    std::array<char, kHardwareIdSize> mHardwareId{};
    std::array<char, kDeviceTextSize> mDeviceText{};
};
