/*
 * Acts as a client of the driver's private MIDI interface: it hands over a record of callbacks,
 * stores what they receive, and calls back through the service pointer in its own record. Starting
 * connects; a removal notice and a stop both end in the same release, after which service calls
 * answer 0. The static callbacks find their device through the record's context.
 */
#include "tests/support/vendor_midi_device.h"

#include <utility>

#include "shared/versions.h"

namespace test {
namespace {

constexpr size_t kBytesPerPort = 4;
constexpr uint8_t kFiller = 0xFD;

}  // namespace

MidiClientRecord VendorMidiDevice::newRecord() {
    return {.context = this,
            .notify = onNotify,
            .version = ZK_INTERFACE_VERSION,
            .packetIn = {onPacket<1>, onPacket<2>, onPacket<3>},
            .bytesIn = onBytes};
}

NTSTATUS VendorMidiDevice::connect(MidiClientRecord& record) {
    // The copy is gone when this returns, so self must lead to the caller's record, which has to
    // stay in place while connected.
    record.self = &record;
    MidiClientRecord copy = record;
    return sim::sendInternalControl(lowerDevice(), kMidiClientConnect, &copy);
}

NTSTATUS VendorMidiDevice::start(IRP* /*irp*/) {
    mRecord = newRecord();
    return connect(mRecord);
}

void VendorMidiDevice::release() {
    // Cleared before the call, so a stop that follows a removal does not release twice.
    if (const auto service = std::exchange(mRecord.service, nullptr)) {
        service(mRecord.kernelDevice, MIDI_SVC_RELEASE, 0, nullptr);
    }
}

uint32_t VendorMidiDevice::service(uint32_t code, uint32_t value, void* data) const {
    return mRecord.service != nullptr ? mRecord.service(mRecord.kernelDevice, code, value, data) : 0;
}

uint32_t VendorMidiDevice::send(sim::Bytes bytes, size_t port) const {
    return service(port == 0 ? MIDI_SVC_WRITE_PORT1 : MIDI_SVC_WRITE_PORT2, static_cast<uint32_t>(bytes.size()),
                   bytes.data());
}

void VendorMidiDevice::onNotify(void* context, uint32_t code, uint32_t /*value*/) {
    auto* self = static_cast<VendorMidiDevice*>(context);
    self->mNotifications.push_back(code);
    if (code == MIDI_NOTIFY_REMOVED) {
        self->release();
    }
}

template <int kCallback>
void VendorMidiDevice::onPacket(void* context, const uint8_t* packet) {
    auto* self = static_cast<VendorMidiDevice*>(context);
    self->mLatestCallback = kCallback;
    auto& received = self->mReceived;
    // Reads 8 bytes whatever they hold: byte 5 belongs to port 1, as 5 / 4 = 1.
    for (size_t i = 0; i < received.size() * kBytesPerPort; ++i) {
        if (packet[i] != kFiller) {
            received[i / kBytesPerPort].push_back(packet[i]);
        }
    }
}

void VendorMidiDevice::onBytes(void* context, const uint8_t* bytes, uint32_t count) {
    auto* self = static_cast<VendorMidiDevice*>(context);
    self->mLatestCallback = 4;
    sim::Bytes& received = self->mReceived[0];
    received.insert(received.end(), bytes, bytes + count);
}

}  // namespace test
