// The MIDI port's output: from the three rings into packets, or into the blocks of the bulk stream.
#include <algorithm>

#include "usbdriver/engine/bulk_transfer.h"
#include "usbdriver/engine/usb_midi_port.h"
#include "usbdriver/engine/zk_device.h"

namespace {

constexpr uint32_t kPort2Offset = 4;
constexpr uint32_t kControlByteOffset = 8;

// Bits that a bulk-protocol device needs set in every control byte.
constexpr uint8_t kBulkControlBits = 0x18;

constexpr int kControlPasses = 10;
constexpr int32_t kControlPauseMs = 20;

void drain(ByteFifo& ring) {
    uint8_t byte = 0;
    while (ring.read(&byte, 1) != 0) {
    }
}

}  // namespace

uint32_t USBMidiPort::write(ByteFifo& ring, const uint8_t* bytes, uint32_t length) {
    const uint32_t taken = ring.write(bytes, length);
    if (taken > 0) {
        runSender();
    }
    return taken;
}

NTSTATUS USBMidiPort::writeControlBytes(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr || !mRunning.isOpen()) {
        return STATUS_SUCCESS;
    }
    uint32_t queued = 0;
    for (int pass = 0; pass < kControlPasses; ++pass) {
        queued += mControlRing.write(bytes + queued, length - queued);
        runSender();
        if (queued == length) {
            return STATUS_SUCCESS;
        }
        sleepMilliseconds(kControlPauseMs);
    }
    return STATUS_INVALID_DEVICE_STATE;
}

// What a stop has left of the last sending would hold up the next one, and push its end out.
void USBMidiPort::dropUnsentPortSettings() {
    if (mOemPortSettings) {
        drain(mControlRing);
    }
}

// Writers and completions call this from any processor. Packets must reach the USB stack in the order in which they
// were filled, and a lock cannot be held across that call, since a refused request completes inside it. So the first
// caller also does the work of those who come while it is busy.
void USBMidiPort::runSender() {
    if (mSender == Sender::None || mSenderCalls.increment() > 1) {
        return;
    }
    do {
        sendPacket();
    } while (mSenderCalls.decrement() > 0);
}

void USBMidiPort::sendPacket() {
    const UsageGate::Use running(mRunning);
    if (!running || mOutPipe == nullptr || mOutPipe->pipeHandle == nullptr) {
        // Notes that were played into a stopped port must not sound when it starts.
        drain(mControlRing);
        drain(mPort1Ring);
        drain(mPort2Ring);
        return;
    }
    if (mWriteError) {
        return;
    }
    const bool hasPort2Bytes = mSender == Sender::TwoPort && mPort2Ring.count() > 0;
    if (mControlRing.count() == 0 && mPort1Ring.count() == 0 && !hasPort2Bytes) {
        return;
    }
    // When both are in flight, the first to complete sends the rest.
    if (USBMidiTransfer* transfer = acquireOneOf(mOutTransfers)) {
        fillPacket(transfer->packet());
        submit(transfer->buildOut(*mOutPipe), onWriteComplete, *transfer);
    }
}

void USBMidiPort::fillPacket(std::span<uint8_t, USBMidiTransfer::kPacketSize> packet) {
    const uint32_t count = mPattern.nextPacketCount();
    mPort1Ring.read(packet.data(), std::min(count, kControlByteOffset));
    if (mSender == Sender::TwoPort) {
        mPort2Ring.read(&packet[kPort2Offset], count);
    }
    mControlRing.read(&mControlByte, 1);
    packet[kControlByteOffset] = mControlByte;
}

NTSTATUS NTAPI USBMidiPort::onWriteComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    USBMidiTransfer& transfer = *static_cast<USBMidiTransfer*>(context);
    USBMidiPort& port = transfer.owner();
    const bool goesOn = !wasAbandoned(*irp);
    // A request that the stack refuses at once leaves the pipe as it was.
    const bool pipeFailed = goesOn && !NT_SUCCESS(irp->IoStatus.Status) && irp->PendingReturned != FALSE;

    // The other way round, bytes written in between would find no free transfer and no completion to come.
    transfer.release();
    if (pipeFailed) {
        if (!port.mWriteError.exchange(true)) {
            port.mDevice->postResetMidiOut();
        }
    } else if (goesOn) {
        port.runSender();
    }
    port.mOutstanding.decrement();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

uint8_t USBMidiPort::nextBulkControlByte() {
    mControlRing.read(&mControlByte, 1);
    mControlByte |= kBulkControlBits;
    return mControlByte;
}

std::optional<uint8_t> USBMidiPort::nextBulkMidiByte() {
    uint8_t byte = 0;
    return mPort1Ring.read(&byte, 1) != 0 ? std::optional(byte) : std::nullopt;
}
