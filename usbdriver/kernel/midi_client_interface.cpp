// The MIDI child's private interface: connecting an outside client, and the services that it calls.
#include "shared/versions.h"
#include "usbdriver/descriptors/usb_configuration_record.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

constexpr uint32_t kDone = 1;
constexpr uint32_t kMaxTransferSize = 4096;

bool isAcceptable(const MidiClientRecord* record) {
    return record != nullptr && record->context != nullptr && record->notify != nullptr &&
           record->version == ZK_INTERFACE_VERSION;
}

uint32_t addressOf(const UsbEndpointRecord* bulk, const UsbEndpointRecord* interrupt) {
    const UsbEndpointRecord* endpoint = bulk != nullptr ? bulk : interrupt;
    return endpoint != nullptr ? endpoint->bEndpointAddress : 0;
}

void describeMidiInterface(const UsbInterfaceRecord* midi, MidiClientRecord& record) {
    const bool exists = midi != nullptr;
    record.interfaceNumber = exists ? midi->bInterfaceNumber : 0;
    record.alternateSetting = exists ? midi->bAlternateSetting : 0;
    record.inEndpoint = exists ? addressOf(midi->findBulkInEndpoint(), midi->findInterruptInEndpoint()) : 0;
    record.outEndpoint = exists ? addressOf(midi->findBulkOutEndpoint(), midi->findInterruptOutEndpoint()) : 0;
}

void describePipe(const UsbConfigurationRecord* configuration, uint32_t pipeName, MidiPipeInfo& info) {
    std::memset(static_cast<void*>(&info), 0, offsetof(MidiPipeInfo, pipeHandle));
    const auto alternateSetting = static_cast<uint8_t>(pipeName);
    const auto interfaceNumber = static_cast<uint8_t>(pipeName >> 8);
    const auto address = static_cast<uint8_t>(pipeName >> 16);

    const UsbInterfaceRecord* setting =
        configuration != nullptr ? configuration->findSetting(interfaceNumber, alternateSetting) : nullptr;
    if (const UsbEndpointRecord* endpoint = setting != nullptr ? setting->findEndpoint(address) : nullptr) {
        info = {.packetSize = static_cast<uint16_t>(endpoint->currentPacketSize),
                .endpointAddress = address,
                .pipeHandle = endpoint->pipeHandle,
                .maxTransferSize = kMaxTransferSize,
                .attributes = endpoint->bmAttributes};
    }
}

}  // namespace

NTSTATUS ZkKernelDevice::connectMidiClient(const IRP& irp) {
    // The I/O manager's requests carry a copy in the system buffer, and a client's own may point right at the record.
    const auto* request = static_cast<const MidiClientRecord*>(
        irp.AssociatedIrp.SystemBuffer != nullptr ? irp.AssociatedIrp.SystemBuffer : irp.UserBuffer);
    if (!isAcceptable(request)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (m_cMidiClient.context() != nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    MidiClientRecord* record = request->self;
    if (record == nullptr) {
        return STATUS_SUCCESS;
    }
    if (!isAcceptable(record)) {
        return STATUS_INVALID_PARAMETER;
    }

    record->kernelDevice = this;
    record->lowerDeviceObject = m_pLowerDriver;
    record->service = midiClientService;
    record->vendorId = m_pDevice->deviceId().idVendor;
    record->productId = m_pDevice->deviceId().idProduct;
    describeMidiInterface(VirtualMidiInterface::View(mMidiInterface).midiInterface(), *record);

    // The client keeps this reference until it releases the device.
    ioIncrement();
    if (!m_cMidiClient.connect(*record)) {
        ioDecrement();
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

uint32_t ZkKernelDevice::midiClientService(void* kernelDevice, uint32_t code, uint32_t value, void* data) {
    auto* self = static_cast<ZkKernelDevice*>(kernelDevice);
    void* client = self != nullptr ? self->m_cMidiClient.context() : nullptr;
    if (client == nullptr) {
        return 0;
    }
    USBMidiPort* port = self->m_pDevice != nullptr ? &self->m_pDevice->mMidiPort : nullptr;
    switch (code) {
    case MIDI_SVC_ANNOUNCE:
        if (data == client) {
            self->notifyMidiClient(MIDI_NOTIFY_CONFIGURED);
        }
        return kDone;
    case MIDI_SVC_RELEASE:
        if (self->m_cMidiClient.release()) {
            self->ioDecrement();
        }
        return kDone;
    case MIDI_SVC_PIPE_INFO:
        if (data != nullptr) {
            describePipe(VirtualMidiInterface::View(self->mMidiInterface).configuration(), value,
                         *static_cast<MidiPipeInfo*>(data));
        }
        return kDone;
    case MIDI_SVC_WRITE_PORT1:
        return port != nullptr ? port->writePort1(static_cast<const uint8_t*>(data), value) : 0;
    case MIDI_SVC_WRITE_PORT2:
        return port != nullptr ? port->writePort2(static_cast<const uint8_t*>(data), value) : 0;
    default:
        return 0;
    }
}
