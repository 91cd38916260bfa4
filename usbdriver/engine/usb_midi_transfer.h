// One reusable request of the MIDI port. It is busy from tryAcquire() until its completion releases it, and belongs to
// whoever acquired it for that time. Those two work up to DISPATCH_LEVEL; the port allocates and cancels it at
// PASSIVE_LEVEL.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "platform/kernel.h"
#include "shared/kernel/irp.h"
#include "usbdriver/descriptors/usb_endpoint_record.h"

class USBMidiPort;

// Fills the places of a packet or a bulk block that carry no MIDI byte. MIDI leaves this status byte undefined.
constexpr uint8_t kNoMidiByte = 0xFD;

class USBMidiTransfer {
public:
    // Four bytes for each port, and the control byte.
    static constexpr uint32_t kPacketSize = 9;

    // Does nothing once it has succeeded.
    void allocate(USBMidiPort& owner, CCHAR irpStackSize);

    // Fails while busy and without a request. On success the packet holds no MIDI byte, so that a short read cannot
    // leave an earlier packet's bytes in it.
    bool tryAcquire();
    void release() { mBusy = false; }
    bool isBusy() const { return mBusy; }
    void cancel();

    // Each answers the request, ready but for its completion routine.
    IRP* buildOut(const UsbEndpointRecord& pipe);
    IRP* buildIn(const UsbEndpointRecord& pipe);

    USBMidiPort& owner() const { return *mOwner; }
    std::span<uint8_t, kPacketSize> packet() { return std::span(mData).first<kPacketSize>(); }

private:
    // A client's callback gets only the packet's address and may take it for a whole high-speed packet.
    static constexpr uint32_t kDataSize = 512;

    USBMidiPort* mOwner = nullptr;
    IrpPtr mIrp;
    std::atomic<bool> mBusy = false;
    _URB_BULK_OR_INTERRUPT_TRANSFER mUrb{};
    std::array<uint8_t, kDataSize> mData{};
};
