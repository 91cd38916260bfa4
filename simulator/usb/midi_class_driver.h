// A USB MIDI class driver, for the MIDI child. It takes the child for a USB device: it reads the descriptors, selects
// the configuration, and keeps reads pending on the IN pipe, which it sends again from their completion routines.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "simulator/kernel/function_device.h"
#include "simulator/kernel/machine.h"
#include "simulator/kernel/timer.h"
#include "simulator/usb/usb_device.h"

namespace sim {

class ClassMidiDevice final : public FunctionDevice {
public:
    // What the device gave as its configuration descriptor set.
    const Bytes& configuration() const { return mConfiguration; }

    // Both wait, at PASSIVE_LEVEL. A send that the pipe stalls has the pipe reset, as a class driver does.
    NTSTATUS send(Bytes events);
    NTSTATUS submit(URB& urb);

    const Bytes& received() const { return mReceived; }
    size_t pendingReads() const;
    // Of the last read that failed. Such a read is sent again a little later.
    NTSTATUS lastReadFailure() const { return mLastReadFailure; }

private:
    static constexpr size_t kReadBytes = 512;

    struct Read {
        ClassMidiDevice* owner = nullptr;
        IRP* irp = nullptr;
        URB urb = {};
        std::array<uint8_t, kReadBytes> buffer = {};
        bool pending = false;
    };

    NTSTATUS start(IRP* irp) override;
    void stop() override;

    NTSTATUS readDescriptor(uint8_t type, Bytes& bytes);
    NTSTATUS readConfiguration();
    NTSTATUS selectPipes();
    NTSTATUS select(bool wholeConfiguration, const USB_INTERFACE_DESCRIPTOR& setting);
    NTSTATUS startReading();
    void sendIdleReads();
    static NTSTATUS NTAPI onReadDone(DEVICE_OBJECT* device, IRP* irp, void* context);

    Bytes mConfiguration;
    USBD_CONFIGURATION_HANDLE mConfigurationHandle = nullptr;
    USBD_PIPE_HANDLE mInPipe = nullptr;
    USBD_PIPE_HANDLE mOutPipe = nullptr;
    std::array<Read, 2> mReads;
    bool mStopping = false;
    size_t mCallsInProgress = 0;
    Timer mRetry{[this] { sendIdleReads(); }};
    Bytes mReceived;
    NTSTATUS mLastReadFailure = STATUS_SUCCESS;
};

// Makes the URB a bulk or interrupt transfer.
void describeTransfer(URB& urb, USBD_PIPE_HANDLE pipe, std::span<uint8_t> buffer, ULONG flags);

// The hardware IDs of a product's interfaces.
std::string interfaceIdsOf(UsbId product);

// A driver for the MIDI children of one product. Let the machine own it.
template <typename Device>
class MidiChildDriver : public BuiltInDriver {
public:
    explicit MidiChildDriver(UsbId product);

    NTSTATUS addDevice(DEVICE_OBJECT* physicalDevice) override;
    NTSTATUS dispatch(DEVICE_OBJECT* device, IRP* irp) override { return FunctionDevice::dispatch(device, irp); }

    // In the order of their arrival, the removed ones included.
    const std::vector<Device*>& devices() const { return mDevices; }
    Device& latest() const { return *mDevices.at(mDevices.size() - 1); }

private:
    std::vector<Device*> mDevices;
};

template <typename Device>
MidiChildDriver<Device>::MidiChildDriver(UsbId product)
    : BuiltInDriver("Midi" + std::to_string(product.vendor) + "_" + std::to_string(product.product),
                    {interfaceIdsOf(product)}) {}

template <typename Device>
NTSTATUS MidiChildDriver<Device>::addDevice(DEVICE_OBJECT* physicalDevice) {
    mDevices.push_back(&machine().add<Device>());
    return latest().attach(driverObject(), physicalDevice);
}

using MidiClassDriver = MidiChildDriver<ClassMidiDevice>;

}  // namespace sim
