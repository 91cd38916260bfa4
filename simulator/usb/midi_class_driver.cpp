/*
 * Runs a MIDI function through URBs alone. In the start, each step feeds the next: the descriptor
 * set gives the settings, selecting them gives the pipe handles, and the IN pipe gets the reads.
 * From then on a read goes round between sendIdleReads and onReadDone, by way of a timer if it
 * failed. The stopping flag, the pending marks and the count of calls in progress let stop wait
 * until nothing uses the IRPs before it frees them.
 */
#include "simulator/usb/midi_class_driver.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace sim {
namespace {

using namespace std::chrono_literals;

constexpr Duration kRetryDelay = 20ms;
constexpr uint8_t kMidiStreamingSubclass = 3;

// None in a malformed set. That need not be the fault of the driver below, which hands on the device's own bytes.
std::vector<USB_INTERFACE_DESCRIPTOR> interfacesIn(const Bytes& set) {
    std::vector<USB_INTERFACE_DESCRIPTOR> found;
    for (size_t at = 0; at < set.size(); at += set[at]) {
        // A length of 0 would keep the loop on one spot. The two tests together also keep the type
        // byte at + 1 inside the set.
        if (set[at] < 2 || at + set[at] > set.size()) {
            return {};
        }
        if (set[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && set[at] >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            std::memcpy(&found.emplace_back(), &set[at], sizeof(USB_INTERFACE_DESCRIPTOR));
        }
    }
    return found;
}

}  // namespace

void describeTransfer(URB& urb, USBD_PIPE_HANDLE pipe, std::span<uint8_t> buffer, ULONG flags) {
    urb = {};
    urb.UrbHeader.Length = sizeof(urb.UrbBulkOrInterruptTransfer);
    urb.UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb.UrbBulkOrInterruptTransfer.PipeHandle = pipe;
    urb.UrbBulkOrInterruptTransfer.TransferFlags = flags;
    // The URB only points at the buffer, which must outlive the request.
    urb.UrbBulkOrInterruptTransfer.TransferBuffer = buffer.data();
    urb.UrbBulkOrInterruptTransfer.TransferBufferLength = static_cast<ULONG>(buffer.size());
}

std::string interfaceIdsOf(UsbId product) {
    std::array<char, sizeof(R"(USB\VID_0000&PID_0000&MI_*)")> text{};
    std::snprintf(text.data(), text.size(), R"(USB\VID_%04X&PID_%04X&MI_*)", product.vendor, product.product);
    return text.data();
}

NTSTATUS ClassMidiDevice::submit(URB& urb) {
    if (lowerDevice() == nullptr || mStopping) {
        return STATUS_NO_SUCH_DEVICE;
    }
    // Counts the call until the lower driver returns, so that stop does not finish while a request
    // is still under way here.
    ++mCallsInProgress;
    const NTSTATUS status = sendInternalControl(lowerDevice(), IOCTL_INTERNAL_USB_SUBMIT_URB, &urb);
    --mCallsInProgress;
    return status;
}

NTSTATUS ClassMidiDevice::send(Bytes events) {
    URB urb;
    describeTransfer(urb, mOutPipe, events, 0);
    const NTSTATUS status = submit(urb);
    // A halted pipe takes nothing more until it is reset, with nothing on it.
    if (USBD_HALTED(urb.UrbHeader.Status)) {
        // The abort comes first, to clear the pipe for the reset. The results of both are dropped:
        // the caller gets the status of the transfer itself, which is not sent again.
        for (const USHORT function : {URB_FUNCTION_ABORT_PIPE, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL}) {
            URB request = {};
            request.UrbPipeRequest.Hdr.Length = sizeof(request.UrbPipeRequest);
            request.UrbPipeRequest.Hdr.Function = function;
            request.UrbPipeRequest.PipeHandle = mOutPipe;
            submit(request);
        }
    }
    return status;
}

NTSTATUS ClassMidiDevice::start(IRP* /*irp*/) {
    // submit refuses everything while this is set, so it must be cleared before the first request.
    mStopping = false;
    Bytes device(sizeof(USB_DEVICE_DESCRIPTOR));
    NTSTATUS status = readDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, device);
    for (const auto step :
         {&ClassMidiDevice::readConfiguration, &ClassMidiDevice::selectPipes, &ClassMidiDevice::startReading}) {
        // The first failure is kept, and the steps after it are passed over.
        status = NT_SUCCESS(status) ? (this->*step)() : status;
    }
    return status;
}

NTSTATUS ClassMidiDevice::readDescriptor(uint8_t type, Bytes& bytes) {
    URB urb = {};
    _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb.UrbControlDescriptorRequest;
    request.Hdr.Length = sizeof(request);
    request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    request.DescriptorType = type;
    request.TransferBuffer = bytes.data();
    request.TransferBufferLength = static_cast<ULONG>(bytes.size());
    const NTSTATUS status = submit(urb);
    // The length comes back as the number of bytes that arrived. Fewer than asked for count as an
    // error, so after a success the buffer is full.
    return NT_SUCCESS(status) && request.TransferBufferLength != bytes.size() ? STATUS_DEVICE_DATA_ERROR : status;
}

// The header first, which tells how long the whole is.
NTSTATUS ClassMidiDevice::readConfiguration() {
    mConfiguration = Bytes(sizeof(USB_CONFIGURATION_DESCRIPTOR));
    const NTSTATUS status = readDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, mConfiguration);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The new buffer is sized from the old one before it replaces it: a 9-byte header that
    // announces 101 leads to a second read of 101 bytes.
    mConfiguration = Bytes(reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(mConfiguration.data())->wTotalLength);
    return readDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, mConfiguration);
}

NTSTATUS ClassMidiDevice::selectPipes() {
    const std::vector<USB_INTERFACE_DESCRIPTOR> settings = interfacesIn(mConfiguration);
    const auto streaming =
        std::ranges::find(settings, kMidiStreamingSubclass, &USB_INTERFACE_DESCRIPTOR::bInterfaceSubClass);
    if (streaming == settings.end()) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    // The configuration is opened with the first setting of the set. If the streaming setting is a
    // later one, a second request selects it.
    NTSTATUS status = select(true, settings.front());
    if (NT_SUCCESS(status) && streaming != settings.begin()) {
        status = select(false, *streaming);
    }
    return NT_SUCCESS(status) && (mInPipe == nullptr || mOutPipe == nullptr) ? STATUS_DEVICE_CONFIGURATION_ERROR
                                                                             : status;
}

NTSTATUS ClassMidiDevice::select(bool wholeConfiguration, const USB_INTERFACE_DESCRIPTOR& setting) {
    const size_t entryOffset = wholeConfiguration ? offsetof(_URB_SELECT_CONFIGURATION, Interface)
                                                  : offsetof(_URB_SELECT_INTERFACE, Interface);
    const size_t entrySize =
        offsetof(USBD_INTERFACE_INFORMATION, Pipes) + setting.bNumEndpoints * sizeof(USBD_PIPE_INFORMATION);
    // The entry ends in one pipe record per endpoint, so the request can outgrow a URB. The memory
    // is never smaller than one either, because it is accessed as a URB.
    Bytes memory(std::max(sizeof(URB), entryOffset + entrySize));
    auto& urb = *reinterpret_cast<URB*>(memory.data());
    auto& entry = *reinterpret_cast<USBD_INTERFACE_INFORMATION*>(&memory[entryOffset]);

    urb.UrbHeader.Length = static_cast<USHORT>(entryOffset + entrySize);
    if (wholeConfiguration) {
        urb.UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
        urb.UrbSelectConfiguration.ConfigurationDescriptor =
            reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(mConfiguration.data());
    } else {
        urb.UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        urb.UrbSelectInterface.ConfigurationHandle = mConfigurationHandle;
    }
    entry.Length = static_cast<USHORT>(entrySize);
    entry.InterfaceNumber = setting.bInterfaceNumber;
    entry.AlternateSetting = setting.bAlternateSetting;
    entry.NumberOfPipes = setting.bNumEndpoints;

    const NTSTATUS status = submit(urb);
    if (wholeConfiguration) {
        mConfigurationHandle = urb.UrbSelectConfiguration.ConfigurationHandle;
    }
    // A failed request yields no pipes. If several endpoints share a direction, the handle of the
    // last one stays.
    for (const USBD_PIPE_INFORMATION& pipe : std::span(&entry.Pipes[0], NT_SUCCESS(status) ? entry.NumberOfPipes : 0)) {
        (USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress) != 0 ? mInPipe : mOutPipe) = pipe.PipeHandle;
    }
    return status;
}

NTSTATUS ClassMidiDevice::startReading() {
    for (Read& read : mReads) {
        read.owner = this;
        read.irp = IoAllocateIrp(lowerDevice()->StackSize, FALSE);
        if (read.irp == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        describeTransfer(read.urb, mInPipe, read.buffer, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    }
    // Comes after both reads are set up, for the completion of one may send the other.
    sendIdleReads();
    return STATUS_SUCCESS;
}

// Only the length is set again: the rest of a URB is expected to come back as it went.
void ClassMidiDevice::sendIdleReads() {
    for (Read& read : mReads) {
        if (mStopping || read.pending) {
            continue;
        }
        {
            // The mark and the renewed IRP must appear together. If stop cancelled the IRP between
            // the two, IoReuseIrp would wipe out the cancellation, and stop would wait for a read
            // that it no longer ends.
            const Uninterrupted untilItCanBeCancelled;
            read.pending = true;
            IoReuseIrp(read.irp, STATUS_SUCCESS);
        }
        // The last completion left the received count here: after a read of 4 bytes, the next
        // would ask for only 4.
        read.urb.UrbBulkOrInterruptTransfer.TransferBufferLength = kReadBytes;
        IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(read.irp);
        stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        stack->Parameters.Others.Argument1 = &read.urb;
        stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        // Wanted on success, error and cancellation alike, since nothing else clears the pending
        // mark.
        IoSetCompletionRoutine(read.irp, onReadDone, &read, TRUE, TRUE, TRUE);
        ++mCallsInProgress;
        IoCallDriver(lowerDevice(), read.irp);
        --mCallsInProgress;
    }
}

NTSTATUS NTAPI ClassMidiDevice::onReadDone(DEVICE_OBJECT* /*device*/, IRP* irp, void* context) {
    Read& read = *static_cast<Read*>(context);
    ClassMidiDevice& self = *read.owner;
    read.pending = false;
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        self.mReceived.insert(self.mReceived.end(), read.buffer.begin(),
                              read.buffer.begin() + read.urb.UrbBulkOrInterruptTransfer.TransferBufferLength);
        self.sendIdleReads();
    } else {
        self.mLastReadFailure = irp->IoStatus.Status;
        // Sent again at once, a read that fails immediately would go round without a pause.
        self.mRetry.setAt(machine().now() + kRetryDelay);
    }
    // Keeps the I/O manager off the IRP, which this driver owns and may already have sent again.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

size_t ClassMidiDevice::pendingReads() const {
    return std::ranges::count(mReads, true, &Read::pending);
}

// Like any function driver, it has its requests back before it lets the bus driver see the stop or the removal.
void ClassMidiDevice::stop() {
    // Set before the cancelling, so that a completion does not send its read again.
    mStopping = true;
    for (const Read& read : mReads) {
        if (read.pending) {
            IoCancelIrp(read.irp);
        }
    }
    require(machine().sleepUntil([this] { return pendingReads() == 0 && mCallsInProgress == 0; }, 10s),
            "a cancelled MIDI request is never completed");
    // Comes after the wait, because the completions of cancelled reads set the timer.
    mRetry.cancel();
    for (Read& read : mReads) {
        if (read.irp != nullptr) {
            // Null if the start did not get this far. Clearing the pointer keeps a second stop
            // from freeing the IRP twice.
            IoFreeIrp(std::exchange(read.irp, nullptr));
        }
    }
}

}  // namespace sim
