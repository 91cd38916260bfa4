// A driver for the MIDI child of a product with the vendor MIDI port. It connects to the child's private interface when
// it starts, and releases the device when it is told of a removal or is stopped.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "shared/midi_client.h"
#include "simulator/usb/midi_class_driver.h"

namespace test {

class VendorMidiDevice final : public sim::FunctionDevice {
public:
    // A record for this device to connect with.
    MidiClientRecord newRecord();
    // Sends a copy, as the I/O manager would.
    NTSTATUS connect(MidiClientRecord& record);
    void release();

    const MidiClientRecord& record() const { return mRecord; }
    // 0 once the device has been released.
    uint32_t service(uint32_t code, uint32_t value = 0, void* data = nullptr) const;
    // Ports count from 0. Answers the number of bytes that the driver took.
    uint32_t send(sim::Bytes bytes, size_t port = 0) const;

    const sim::Bytes& received(size_t port = 0) const { return mReceived.at(port); }
    // The callback that had the latest input, from 1 to 4.
    int latestCallback() const { return mLatestCallback; }
    const std::vector<uint32_t>& notifications() const { return mNotifications; }

private:
    NTSTATUS start(IRP* irp) override;
    void stop() override { release(); }

    static void onNotify(void* context, uint32_t code, uint32_t value);
    template <int kCallback>
    static void onPacket(void* context, const uint8_t* packet);
    static void onBytes(void* context, const uint8_t* bytes, uint32_t count);

    MidiClientRecord mRecord;
    std::array<sim::Bytes, 2> mReceived;
    int mLatestCallback = 0;
    std::vector<uint32_t> mNotifications;
};

using VendorMidiDriver = sim::MidiChildDriver<VendorMidiDevice>;

}  // namespace test
