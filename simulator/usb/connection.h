// One enumeration of a device, from its arrival to its removal: the physical device object and all that is sent to it.
// Owned by its port. Requests come at the levels that Windows allows for them.
#pragma once

#include <cstdint>
#include <span>

#include "simulator/usb/schedule.h"
#include "simulator/usb/usb_bus.h"

namespace sim {

class Connection {
public:
    // Creates the physical device object and reports it to the Plug and Play manager.
    Connection(UsbPort& port, DRIVER_OBJECT* bus, size_t portNumber);

    static Connection& of(const DEVICE_OBJECT* physicalDevice);

    NTSTATUS dispatch(IRP* irp);
    void disconnect();

    bool isConnected() const { return mConnected; }
    bool isStarted() const { return mConnected && mStarted; }
    DeviceNode& node() const { return *mNode; }
    size_t pendingTransfers(uint8_t endpoint) const { return mSchedule.pendingTransfers(endpoint); }

private:
    // --- Plug and Play, power and the port ---
    NTSTATUS dispatchPnp(IRP* irp);
    NTSTATUS dispatchPower(IRP* irp);
    NTSTATUS dispatchInternalControl(IRP* irp);
    NTSTATUS start();
    void stop();
    void onGone();
    NTSTATUS resetPort(IRP* irp);

    // --- The bus interface ---
    NTSTATUS queryInterface(const IO_STACK_LOCATION& request, NTSTATUS unanswered);
    static Connection& holderOf(void* context);
    static void referenceInterface(void* context);
    static void dereferenceInterface(void* context);
    static void getUsbdiVersion(void* context, USBD_VERSION_INFORMATION* version, ULONG* capabilities);
    static NTSTATUS queryBusTime(void* context, ULONG* frame);
    static BOOLEAN isDeviceHighSpeed(void* context);

    // --- URBs ---
    NTSTATUS submitUrb(IRP* irp, URB* urb);
    NTSTATUS submitControl(IRP* irp, URB* urb, const SetupPacket& setup);
    NTSTATUS submitToPipe(IRP* irp, URB* urb);
    NTSTATUS submitTransfer(IRP* irp, URB* urb, Pipe& pipe, const SetupPacket& setup = {});
    NTSTATUS resetPipe(IRP* irp, URB* urb, Pipe& pipe);
    USBD_STATUS selectConfiguration(URB& urb);
    USBD_STATUS openInterface(std::span<const uint8_t> descriptors, USBD_INTERFACE_INFORMATION& information);
    USBD_STATUS applySelection();
    USBD_STATUS sendStandardRequest(Recipient recipient, uint8_t request, uint16_t value, uint16_t index);

    UsbPort& mPort;
    Schedule mSchedule;
    DEVICE_OBJECT* mPhysicalDevice = nullptr;
    DeviceNode* mNode = nullptr;
    bool mConnected = true;
    bool mStarted = false;
    bool mPowered = true;
    int mInterfaceReferences = 0;
    uint8_t mConfigurationValue = 0;
    std::map<uint8_t, uint8_t> mAlternateSettings;
};

}  // namespace sim
