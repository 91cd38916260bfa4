// The USB host controller with its root hub: the bus driver below the function driver.
//
//     UsbPort& port = usbBus().addPort(device);
//     port.plug();
//     machine().plugAndPlay().settle();
//
// The machine owns the bus, and the bus its ports. All calls are made from simulated threads.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "simulator/kernel/clock.h"
#include "simulator/kernel/drivers.h"
#include "simulator/kernel/plug_and_play.h"
#include "simulator/usb/usb_device.h"

namespace sim {

class Connection;

// What the stack does wrong on demand. What the device does wrong is the device's own business.
struct PortFaults {
    struct Requests {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        uint32_t count = 1;
        bool pend = true;  // Otherwise they are refused within the call.
        // What the URB says went wrong. A host controller may report a transaction error on a transfer that it
        // nevertheless completes with success.
        USBD_STATUS urbStatus = USBD_STATUS_INTERNAL_HC_ERROR;
    };

    NTSTATUS startStatus = STATUS_SUCCESS;
    NTSTATUS busTimeStatus = STATUS_SUCCESS;
    bool hasBusInterface = true;
    // The length and status of an isochronous packet appear in its URB at once. Windows promises them at completion.
    bool describesPacketsEarly = false;
    // How much later than the abort itself the requests that an abort ends complete. Windows lets the abort complete
    // first; at 0 they come back before it.
    Duration abortedRequestsLag = {};
    // How many frames ahead of its own the controller reads an isochronous OUT packet from the buffer. EHCI and xHCI
    // declare such a threshold, of up to a whole frame; a request for a frame within it comes too late.
    uint32_t isochronousReadAheadFrames = 1;
    // A control transfer that comes back is said to have moved this many bytes more than it did, as a faulty filter
    // driver below the function driver might say.
    uint32_t overstatedControlBytes = 0;
    // The next transfers to an endpoint fail without reaching the device. Endpoint 0 is the control pipe.
    std::map<uint8_t, Requests> requests;
};

// A transfer as it was sent.
struct Submission {
    uint8_t endpoint = 0;
    uint32_t thread = 0;  // The id of the simulated thread that sent it.
};

struct PortStatistics {
    uint32_t enumerations = 0;
    uint32_t resets = 0;
    uint32_t cycles = 0;
    uint64_t latePackets = 0;               // Isochronous ones whose frame had begun, or was taken, when they came.
    std::map<uint16_t, uint64_t> requests;  // By URB function.
    std::map<uint8_t, uint64_t> transfers;  // By endpoint.
    // Every transfer in the order sent, once a test has asked for them by setting this.
    std::optional<std::vector<Submission>> submissions;
};

class UsbPort {
public:
    UsbPort(UsbDevice& device, DRIVER_OBJECT* bus, size_t number);
    ~UsbPort();

    // These tell the Plug and Play manager, and do not wait for it. A device is plugged in at PASSIVE_LEVEL.
    void plug();
    void unplug();
    bool isPlugged() const;

    // The device drops off the bus and comes back as a new one, without losing power.
    void cycle();

    // The node of the latest enumeration.
    DeviceNode& node() const;

    // The transfers that wait on an endpoint.
    size_t pendingTransfers(uint8_t endpoint) const;

    UsbDevice& device() const { return mDevice; }
    PortFaults& faults() { return mFaults; }
    PortStatistics& statistics() { return mStatistics; }

private:
    void enumerate();

    UsbDevice& mDevice;
    DRIVER_OBJECT* mBus;
    size_t mNumber;
    PortFaults mFaults;
    PortStatistics mStatistics;
    // The latest is the last. An earlier one is still in use while a handle holds up its removal.
    std::vector<std::unique_ptr<Connection>> mConnections;
};

class UsbBus final : public BuiltInDriver {
public:
    UsbBus();

    // The device must outlive the machine's shutdown.
    UsbPort& addPort(UsbDevice& device);

    NTSTATUS dispatch(DEVICE_OBJECT* device, IRP* irp) override;

private:
    std::list<UsbPort> mPorts;
};

UsbBus& usbBus();

// The number of the frame that is on the bus now.
uint32_t currentUsbFrame();

}  // namespace sim
