/*
 * Plugs devices in and out of the simulated bus and supplies its frame clock. Each enumeration
 * adds a new connection, and the last one answers for the port; earlier ones are kept, since they
 * may still be in use.
 */
#include "simulator/usb/usb_bus.h"

#include "simulator/kernel/machine.h"
#include "simulator/usb/connection.h"

namespace sim {

UsbPort::UsbPort(UsbDevice& device, DRIVER_OBJECT* bus, size_t number) : mDevice(device), mBus(bus), mNumber(number) {}

// Defined here because destroying the connections needs their complete type, which the header only
// declares.
UsbPort::~UsbPort() = default;

void UsbPort::plug() {
    require(!isPlugged(), "a device was plugged in twice");
    mDevice.powerOn();
    enumerate();
}

void UsbPort::unplug() {
    if (isPlugged()) {
        mConnections.back()->disconnect();
    }
}

bool UsbPort::isPlugged() const {
    return !mConnections.empty() && mConnections.back()->isConnected();
}

void UsbPort::cycle() {
    ++mStatistics.cycles;
    // Runs later, so it holds on to the connection of this moment and does nothing if that one is
    // no longer started.
    machine().plugAndPlay().queue([this, connection = mConnections.back().get()] {
        if (connection->isStarted()) {
            const Uninterrupted inOneStep;
            connection->disconnect();
            mDevice.reset();
            enumerate();
        }
    });
}

DeviceNode& UsbPort::node() const {
    require(!mConnections.empty(), "the device has never been plugged in");
    return mConnections.back()->node();
}

size_t UsbPort::pendingTransfers(uint8_t endpoint) const {
    return mConnections.empty() ? 0 : mConnections.back()->pendingTransfers(endpoint);
}

void UsbPort::enumerate() {
    const Uninterrupted inOneStep;
    ++mStatistics.enumerations;
    mConnections.push_back(std::make_unique<Connection>(*this, mBus, mNumber));
}

UsbBus::UsbBus() : BuiltInDriver("usbhub") {}

UsbPort& UsbBus::addPort(UsbDevice& device) {
    DRIVER_OBJECT* const driver = driverObject();
    // Ports are numbered from 1, and the list keeps references to them valid as more are added.
    return mPorts.emplace_back(device, driver, mPorts.size() + 1);
}

NTSTATUS UsbBus::dispatch(DEVICE_OBJECT* device, IRP* irp) {
    return Connection::of(device).dispatch(irp);
}

UsbBus& usbBus() {
    return machine().extension<UsbBus>();
}

uint32_t currentUsbFrame() {
    // Wraps at 32 bits: starting from 0xFFFFFFFF, the frame at 2.5 ms is 1.
    return machine().options().firstUsbFrame + static_cast<uint32_t>(machine().now() / kFrameTime);
}

}  // namespace sim
