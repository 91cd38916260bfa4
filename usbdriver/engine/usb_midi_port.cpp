// The life of the MIDI port, and its input.
#include "usbdriver/engine/usb_midi_port.h"

#include <algorithm>

#include "usbdriver/engine/bulk_transfer.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// All eight MIDI bytes of a packet belong to one port.
constexpr DeviceId kOnePortProducts[] = {{0x15E4, 0x0071}, {0x15E4, 0x0075}, {0x15E4, 0x0079}};

constexpr DeviceId kSecondCallbackProducts[] = {{0x0644, 0x800E}, {0x0644, 0x8021}, {0x0644, 0x800F}, {0x0644, 0x8020},
                                                {0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8034}, {0x0644, 0x8035},
                                                {0x0644, 0x8025}, {0x1210, 0x001A}, {0x1210, 0x0018}, {0x1210, 0x0019}};

constexpr uint8_t kBulkIdleControlByte = 0xFF;

constexpr int32_t kIdlePollMs = 10;
constexpr int32_t kIdleTimeoutMs = 1000;

MidiInCallback bulkCallbackAt(uint32_t rate) {
    switch (rate) {
    case 32000:
    case 44100:
    case 48000:
        return MidiInCallback::Second;
    case 88200:
    case 96000:
        return MidiInCallback::Third;
    default:
        return MidiInCallback::First;
    }
}

}  // namespace

void USBMidiPort::term() {
    close();
    // A completion routine that came later would find the port gone.
    while (!waitUntilIdle()) {
    }
    saveOemPortSettings();
}

void USBMidiPort::open(DEVICE_OBJECT* lowerDevice) {
    close();
    mLowerDevice = lowerDevice;
    if (!mDevice->isVendorRequestProduct() || mDevice->mOutputInterface == nullptr) {
        return;
    }
    mInterface = mDevice->mOutputInterface;
    mInPipe = mInterface->findInterruptInEndpoint();
    if (mInPipe == nullptr) {
        mInPipe = mInterface->findBulkInEndpoint();
    }
    if (!mDevice->isBulkProtocolProduct()) {
        mOutPipe = mInterface->findBulkOutEndpoint();
    }
}

void USBMidiPort::prepare(CCHAR irpStackSize, bool highSpeed) {
    mReadError = false;
    mWriteError = false;
    for (USBMidiTransfer& transfer : mOutTransfers) {
        transfer.allocate(*this, irpStackSize);
    }
    if (mDevice->hasMidiPort()) {
        for (USBMidiTransfer& transfer : mInTransfers) {
            transfer.allocate(*this, irpStackSize);
        }
    }

    const bool onePort = highSpeed && mDevice->deviceId().isOneOf(kOnePortProducts);
    mPattern.initForPackets(onePort);
    loadOemPortSettings();
    if (mDevice->isBulkProtocolProduct()) {
        mSender = Sender::None;
        mControlByte = kBulkIdleControlByte;
        mControlRing.reset();
    } else {
        mSender = onePort ? Sender::OnePort : Sender::TwoPort;
        mControlByte = SerialCodecWriter::kIdlePins | (mOemPortSettings ? mOemPortSettings->Port : 0);
    }
}

void USBMidiPort::close() {
    stop();
    mInterface = nullptr;
    mInPipe = nullptr;
    mOutPipe = nullptr;
}

void USBMidiPort::start() {
    if (mInterface == nullptr) {
        return;
    }
    resetInPipe(/*resubmit=*/false);
    resetOutPipe(/*resend=*/false);
    if (mDevice->isBulkProtocolProduct()) {
        mPattern.initForBulk(mDevice->mStreamState.format.rate, mDevice->bulkOutFramesPerBlock());
    }
    chooseInputCallback();
    dropUnsentPortSettings();
    mRunning.open();
    submitReads();
    // What a pause of the stream left in the rings would otherwise wait for the next write, and hold its notes.
    runSender();
}

void USBMidiPort::stop() {
    if (!mRunning.isOpen()) {
        return;
    }
    mRunning.close();
    for (USBMidiTransfer& transfer : mOutTransfers) {
        transfer.cancel();
    }
    for (USBMidiTransfer& transfer : mInTransfers) {
        transfer.cancel();
    }
    waitUntilIdle();
}

// The last thing that a completion routine touches is the count, so there is no event to set after it.
bool USBMidiPort::waitUntilIdle() const {
    for (int32_t waited = 0; mOutstanding.value() > 0 && waited < kIdleTimeoutMs; waited += kIdlePollMs) {
        sleepMilliseconds(kIdlePollMs, WaitId::CancelMidiRequest);
    }
    return mOutstanding.value() == 0;
}

// While the error is pending no read is sent, so the aborted ones are all that can still be on the pipe, and once they
// are back every read is free to go out again.
void USBMidiPort::resetInPipe(bool resubmit) {
    if (!mReadError || mInPipe == nullptr) {
        return;
    }
    const NTSTATUS status = mInPipe->abortAndResetPipe(
        mLowerDevice, [this] { return std::ranges::none_of(mInTransfers, &USBMidiTransfer::isBusy); });
    // Before the new reads, whose failure must be answered too.
    mReadError = false;
    if (NT_SUCCESS(status) && resubmit) {
        submitReads();
    }
}

void USBMidiPort::resetOutPipe(bool resend) {
    if (!mWriteError || mOutPipe == nullptr) {
        return;
    }
    const NTSTATUS status = mOutPipe->abortAndResetPipe(
        mLowerDevice, [this] { return std::ranges::none_of(mOutTransfers, &USBMidiTransfer::isBusy); });
    mWriteError = false;
    if (NT_SUCCESS(status) && resend) {
        runSender();
    }
}

USBMidiTransfer* USBMidiPort::acquireOneOf(std::span<USBMidiTransfer> transfers) {
    for (USBMidiTransfer& transfer : transfers) {
        if (transfer.tryAcquire()) {
            return &transfer;
        }
    }
    return nullptr;
}

// The completion routine also runs for a request that is refused at once, and gives the transfer and the count back.
void USBMidiPort::submit(IRP* irp, PIO_COMPLETION_ROUTINE completion, USBMidiTransfer& transfer) {
    mOutstanding.increment();
    setCompletionRoutine(irp, completion, &transfer);
    IoCallDriver(mLowerDevice, irp);
}

void USBMidiPort::chooseInputCallback() {
    const DeviceId id = mDevice->deviceId();
    if (id == PROD_QUORVEL_FENWA_q48_USB) {
        mPacketCallback = MidiInCallback::Third;
    } else if (mDevice->isBulkProtocolProduct()) {
        mPacketCallback = bulkCallbackAt(mDevice->mStreamState.format.rate);
    } else if (id.isOneOf(kOnePortProducts)) {
        mPacketCallback = std::nullopt;
    } else {
        mPacketCallback = id.isOneOf(kSecondCallbackProducts) ? MidiInCallback::Second : MidiInCallback::First;
    }
}

void USBMidiPort::submitReads() {
    for (size_t read = 0; read < mInTransfers.size(); ++read) {
        submitRead();
    }
}

void USBMidiPort::submitRead() {
    const UsageGate::Use running(mRunning);
    if (!running || mReadError || mInPipe == nullptr || mInPipe->pipeHandle == nullptr) {
        return;
    }
    if (USBMidiTransfer* transfer = acquireOneOf(mInTransfers)) {
        submit(transfer->buildIn(*mInPipe), onReadComplete, *transfer);
    }
}

NTSTATUS NTAPI USBMidiPort::onReadComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    USBMidiTransfer& transfer = *static_cast<USBMidiTransfer*>(context);
    USBMidiPort& port = transfer.owner();

    // A packet that beat the cancellation has left the device, and would be lost if we dropped it.
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        port.deliver(transfer.packet());
        transfer.release();
        port.submitRead();
    } else {
        const bool pipeFailed = irp->PendingReturned != FALSE && !wasAbandoned(*irp);
        transfer.release();
        if (pipeFailed && !port.mReadError.exchange(true)) {
            port.mDevice->postResetMidiIn();
        }
    }
    port.mOutstanding.decrement();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void USBMidiPort::deliver(std::span<const uint8_t> packet) const {
    MidiClientConnection& client = mDevice->kernelDevice().m_cMidiClient;
    if (mPacketCallback) {
        client.deliverPacket(*mPacketCallback, packet.data());
        return;
    }
    std::array<uint8_t, USBMidiTransfer::kPacketSize - 1> bytes{};
    const auto count =
        std::ranges::remove_copy(packet.first(bytes.size()), bytes.begin(), kNoMidiByte).out - bytes.begin();
    if (count > 0) {
        client.deliverBytes(bytes.data(), static_cast<uint32_t>(count));
    }
}

void ZkDevice::postResetMidiIn() const {
    kernelDevice().m_cWorkThread.post(WORK_RESET_MIDI_IN);
}

void ZkDevice::postResetMidiOut() const {
    kernelDevice().m_cWorkThread.post(WORK_RESET_MIDI_OUT);
}
