// The MIDI port of the vendor-request products. It moves two MIDI ports and a control byte in 9-byte packets on the
// vendor pipes; a bulk-protocol product has no OUT pipe, and its bytes ride in the audio blocks instead.
//
// Owned by ZkDevice. Methods run at PASSIVE_LEVEL under the dispatch lock unless they say otherwise. Each ring has one
// writer, and one reader: the sender or, on a bulk-protocol product, the real-time pass.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/kernel.h"
#include "shared/kernel/interlocked_counter.h"
#include "shared/kernel/usage_gate.h"
#include "shared/oem_port_settings.h"
#include "usbdriver/descriptors/usb_interface_record.h"
#include "usbdriver/engine/serial_codec_writer.h"
#include "usbdriver/engine/usb_midi_pattern.h"
#include "usbdriver/engine/usb_midi_transfer.h"
#include "usbdriver/kernel/byte_fifo.h"
#include "usbdriver/kernel/midi_client_connection.h"

class ZkDevice;

class USBMidiPort {
public:
    // --- Life: once, for each configuration, and for each stream (usb_midi_port.cpp) ---

    void init(ZkDevice& device) { mDevice = &device; }
    // Returns when every transfer is back, however long that takes.
    void term();

    void open(DEVICE_OBJECT* lowerDevice);
    void prepare(CCHAR irpStackSize, bool highSpeed);
    void close();

    void start();
    void stop();

    // Each does nothing unless a read, or a packet, has failed.
    void resetInPipe(bool resubmit);
    void resetOutPipe(bool resend);

    // --- Output (usb_midi_output.cpp) ---

    // Up to DISPATCH_LEVEL. They answer the number of bytes that the port's ring took.
    uint32_t writePort1(const uint8_t* bytes, uint32_t length) { return write(mPort1Ring, bytes, length); }
    uint32_t writePort2(const uint8_t* bytes, uint32_t length) { return write(mPort2Ring, bytes, length); }

    // Waits a little for room in the ring. Without a stream the bytes are dropped.
    NTSTATUS writeControlBytes(const uint8_t* bytes, uint32_t length);

    // For the real-time pass: the control byte of the next bulk block, whether the next block may carry a MIDI byte,
    // and that byte.
    uint8_t nextBulkControlByte();
    bool nextBulkSlot() { return mPattern.nextSlot(); }
    std::optional<uint8_t> nextBulkMidiByte();

    // --- The settings of the serial codec (oem_port_settings.cpp) ---

    // New settings reach the device when a stream starts.
    NTSTATUS getOemPortSettings(std::span<uint8_t> destination) const;
    NTSTATUS setOemPortSettings(std::span<const uint8_t> source);

    // Follows start(). It waits for tens of milliseconds, since the bytes do not all fit the ring.
    void sendOemPortSettings();

private:
    enum class Sender : uint8_t { TwoPort, OnePort, None };

    void chooseInputCallback();
    void submitReads();
    void submitRead();
    static NTSTATUS NTAPI onReadComplete(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);
    void deliver(std::span<const uint8_t> packet) const;

    static USBMidiTransfer* acquireOneOf(std::span<USBMidiTransfer> transfers);
    void submit(IRP* irp, PIO_COMPLETION_ROUTINE completion, USBMidiTransfer& transfer);
    bool waitUntilIdle() const;

    uint32_t write(ByteFifo& ring, const uint8_t* bytes, uint32_t length);
    void runSender();
    void sendPacket();
    void fillPacket(std::span<uint8_t, USBMidiTransfer::kPacketSize> packet);
    static NTSTATUS NTAPI onWriteComplete(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);

    void loadOemPortSettings();
    void saveOemPortSettings() const;
    void dropUnsentPortSettings();

    ZkDevice* mDevice = nullptr;
    DEVICE_OBJECT* mLowerDevice = nullptr;
    UsbInterfaceRecord* mInterface = nullptr;
    UsbEndpointRecord* mInPipe = nullptr;
    UsbEndpointRecord* mOutPipe = nullptr;

    // Open while the port runs. Every transfer is sent from inside it, so none starts behind the back of stop().
    UsageGate mRunning;
    // The transfers whose completion routine has not finished.
    InterlockedCounter mOutstanding;

    std::array<USBMidiTransfer, 5> mInTransfers;
    std::atomic<bool> mReadError = false;
    // Without one, the client gets the packet's MIDI bytes instead of the packet.
    std::optional<MidiInCallback> mPacketCallback;

    std::array<USBMidiTransfer, 2> mOutTransfers;
    // A halted pipe takes nothing until it is reset, so the bytes wait in the rings meanwhile.
    std::atomic<bool> mWriteError = false;
    std::atomic<Sender> mSender = Sender::TwoPort;
    // The calls of runSender() that have not been served yet.
    InterlockedCounter mSenderCalls;
    ByteFifo mControlRing;
    ByteFifo mPort1Ring;
    ByteFifo mPort2Ring;
    USBMidiPattern mPattern;
    // Goes out with every packet or block until the ring has another.
    uint8_t mControlByte = SerialCodecWriter::kIdlePins;

    std::optional<OemPortSettings> mOemPortSettings;
};
