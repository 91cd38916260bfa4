// Checks each URB as Windows' stack does, and serves it or hands it to the schedule.
#include <optional>

#include "simulator/kernel/machine.h"
#include "simulator/usb/connection.h"
#include "simulator/usb/descriptor_walk.h"

namespace sim {
namespace {

// Ends the request within the call: the IRP is never marked pending, and its status is derived
// from the URB's.
NTSTATUS refuse(IRP* irp, URB* urb, USBD_STATUS status) {
    urb->UrbHeader.Status = status;
    return completeAtOnce(irp, toNtStatus(status));
}

// The length must match exactly; a longer URB is turned away like a shorter one.
template <typename Request>
bool hasLengthOf(const URB& urb) {
    return urb.UrbHeader.Length == sizeof(Request);
}

struct ControlFunction {
    USHORT function;
    RequestType type;
    Recipient recipient;
};

// Vendor and class URBs share one layout, so type and recipient follow from the function alone,
// and the direction from the transfer flags.
constexpr ControlFunction kVendorAndClassFunctions[] = {
    {URB_FUNCTION_VENDOR_DEVICE, RequestType::Vendor, Recipient::Device},
    {URB_FUNCTION_VENDOR_INTERFACE, RequestType::Vendor, Recipient::Interface},
    {URB_FUNCTION_VENDOR_ENDPOINT, RequestType::Vendor, Recipient::Endpoint},
    {URB_FUNCTION_VENDOR_OTHER, RequestType::Vendor, Recipient::Other},
    {URB_FUNCTION_CLASS_DEVICE, RequestType::Class, Recipient::Device},
    {URB_FUNCTION_CLASS_INTERFACE, RequestType::Class, Recipient::Interface},
    {URB_FUNCTION_CLASS_ENDPOINT, RequestType::Class, Recipient::Endpoint},
    {URB_FUNCTION_CLASS_OTHER, RequestType::Class, Recipient::Other},
};

// The setup packet of a URB that stands for a control transfer, all but its length.
std::optional<SetupPacket> setupOf(const URB& urb) {
    // Must run while the URB still has its original function, which submitControl overwrites. An
    // empty result means that the function stands for no control transfer, and submitUrb refuses
    // it.
    const USHORT function = urb.UrbHeader.Function;
    if (function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE) {
        const auto& request = urb.UrbControlDescriptorRequest;
        // The descriptor type fills the high byte and the index the low one: type 3 with index 2
        // gives 0x0302.
        const auto value = static_cast<uint16_t>(request.DescriptorType << 8U | request.Index);
        return SetupPacket{RequestType::Standard, Recipient::Device, true, kGetDescriptor, value, request.LanguageId};
    }
    if (function == URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE) {
        const auto& request = urb.UrbControlFeatureRequest;
        return SetupPacket{RequestType::Standard, Recipient::Device,       false,
                           kClearFeature,         request.FeatureSelector, request.Index};
    }
    for (const ControlFunction& known : kVendorAndClassFunctions) {
        if (known.function == function) {
            const auto& request = urb.UrbControlVendorClassRequest;
            const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            return SetupPacket{known.type, known.recipient, in, request.Request, request.Value, request.Index};
        }
    }
    return std::nullopt;
}

// The functions whose URB names a pipe by its handle, which submitToPipe looks up before it tells
// them apart.
bool isPipeFunction(USHORT function) {
    return function == URB_FUNCTION_ABORT_PIPE || function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL ||
           function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER || function == URB_FUNCTION_ISOCH_TRANSFER;
}

USBD_STATUS checkIsochronous(const URB& urb, const Pipe& pipe) {
    constexpr ULONG kMostFullSpeedPackets = 255;
    constexpr ULONG kMostHighSpeedPackets = 1024;
    const auto& request = urb.UrbIsochronousTransfer;
    const ULONG packets = request.NumberOfPackets;
    // The order matters: a zero packetsPerFrame must be caught before the remainder, and zero
    // packets before the subtraction. The URB structure already holds one packet descriptor, hence
    // packets - 1. With 8 packets to a frame, 24 packets pass and 20 do not, since they would
    // leave a frame partly filled.
    if (pipe.type != TransferType::Isochronous || pipe.packetsPerFrame == 0 || packets == 0 ||
        packets > (pipe.packetsPerFrame == 1 ? kMostFullSpeedPackets : kMostHighSpeedPackets) ||
        packets % pipe.packetsPerFrame != 0 || urb.UrbHeader.Length < GET_ISO_URB_SIZE((packets - 1))) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    for (ULONG packet = 0; packet < packets; ++packet) {
        // Offsets that run backwards, or past the buffer's end, give a huge size.
        if (packetRoom(request, packet) > pipe.packetSize) {
            return USBD_STATUS_INVALID_PARAMETER;
        }
    }
    // The signed difference stays right when frame numbers wrap: start frame 2 seen from frame
    // 0xFFFFFFFE is 4 ahead. It is widened before std::abs, since the lowest 32-bit value has no
    // positive counterpart. A start frame slightly in the past is accepted here, and submit counts
    // the packets that come too late.
    const auto distance = static_cast<int32_t>(request.StartFrame - currentUsbFrame());
    return std::abs(int64_t{distance}) > USBD_ISO_START_FRAME_RANGE ? USBD_STATUS_BAD_START_FRAME : USBD_STATUS_SUCCESS;
}

USBD_STATUS checkBulkOrInterrupt(const URB& urb, const Pipe& pipe) {
    const bool fits = hasLengthOf<_URB_BULK_OR_INTERRUPT_TRANSFER>(urb) &&
                      (pipe.type == TransferType::Bulk || pipe.type == TransferType::Interrupt);
    return fits ? USBD_STATUS_SUCCESS : USBD_STATUS_INVALID_PARAMETER;
}

}  // namespace

NTSTATUS Connection::submitUrb(IRP* irp, URB* urb) {
    // Breaches of the driver's duties are caught first, then the device's state is tested, and
    // only then the URB's contents. A malformed URB sent to a device that is gone therefore gets
    // USBD_STATUS_DEVICE_GONE and not a parameter error.
    const KIRQL irql = KeGetCurrentIrql();
    const USHORT function = urb->UrbHeader.Function;
    require(irql == PASSIVE_LEVEL || (function != URB_FUNCTION_SELECT_CONFIGURATION &&
                                      function != URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL),
            "a URB that must be sent at PASSIVE_LEVEL was sent above it");
    // A URB counts as in flight from submit until just before its IRP completes, so its completion
    // routine may send it again.
    require(!mSchedule.holds(urb), "a URB was submitted again while it was still in flight");
    // Counted under the function the driver sent, before submitControl can replace it, and even if
    // the request is refused below.
    ++mPort.statistics().requests[function];
    // Brings the pipes up to the current frame, so that the checks below see which transfers are
    // really still waiting and submit queues against the right frame.
    mSchedule.catchUp();
    if (!isStarted()) {
        return refuse(irp, urb, USBD_STATUS_DEVICE_GONE);
    }
    if (!mPowered) {
        // Not done through refuse, because the IRP's status here is not the one that toNtStatus
        // would be asked to derive from the URB's.
        urb->UrbHeader.Status = USBD_STATUS_DEVICE_GONE;
        return completeAtOnce(irp, STATUS_DEVICE_POWERED_OFF);
    }
    if (function == URB_FUNCTION_SELECT_CONFIGURATION) {
        // The selection is finished, and the URB filled in, before this call returns; only the
        // completion comes later.
        return mSchedule.completeSoon(irp, urb, selectConfiguration(*urb));
    }
    if (isPipeFunction(function)) {
        return submitToPipe(irp, urb);
    }
    if (const std::optional<SetupPacket> setup = setupOf(*urb)) {
        return submitControl(irp, urb, *setup);
    }
    // A control URB sent a second time without being rebuilt also ends here, since setupOf does
    // not know URB_FUNCTION_CONTROL_TRANSFER.
    return refuse(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
}

NTSTATUS Connection::submitControl(IRP* irp, URB* urb, const SetupPacket& setup) {
    constexpr ULONG kLongestAtFullSpeed = 0x1000;
    constexpr ULONG kLongestAtHighSpeed = 0xFFFF;
    auto& request = urb->UrbControlTransfer;
    if (!hasLengthOf<_URB_CONTROL_TRANSFER>(*urb)) {
        return refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    // This request carries no data. Clearing the fields keeps whatever the driver left in them
    // from being taken for a buffer, and setupOf has already copied the feature and index.
    if (urb->UrbHeader.Function == URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE) {
        request.TransferFlags = 0;
        request.TransferBufferLength = 0;
        request.TransferBufferMDL = nullptr;
    }
    // The larger limit is also the most that the setup packet's 16-bit length can hold, so the
    // cast below loses nothing.
    if (request.TransferBufferLength >
        (mPort.device().speed() == Speed::High ? kLongestAtHighSpeed : kLongestAtFullSpeed)) {
        return refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    // The stack turns the URB into a plain control transfer, so one that is sent again has to be built again.
    urb->UrbHeader.Function = URB_FUNCTION_CONTROL_TRANSFER;
    SetupPacket sized = setup;
    sized.length = static_cast<uint16_t>(request.TransferBufferLength);
    return submitTransfer(irp, urb, mSchedule.controlPipe(), sized);
}

NTSTATUS Connection::submitToPipe(IRP* irp, URB* urb) {
    Pipe* const pipe = mSchedule.findPipe(urb->UrbPipeRequest.PipeHandle);
    if (pipe == nullptr) {
        return refuse(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    const USHORT function = urb->UrbHeader.Function;
    if (function == URB_FUNCTION_ISOCH_TRANSFER || function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
        const USBD_STATUS status =
            function == URB_FUNCTION_ISOCH_TRANSFER ? checkIsochronous(*urb, *pipe) : checkBulkOrInterrupt(*urb, *pipe);
        return status == USBD_STATUS_SUCCESS ? submitTransfer(irp, urb, *pipe) : refuse(irp, urb, status);
    }
    // Reset and abort carry nothing but the pipe handle, so they share one length check.
    if (!hasLengthOf<_URB_PIPE_REQUEST>(*urb)) {
        return refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    if (function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL) {
        return resetPipe(irp, urb, *pipe);
    }
    // With no lag the aborted transfers join the completion queue ahead of the abort's own request
    // and come back first. With a lag they wait in a separate queue, and the pipe is empty at once
    // either way.
    mSchedule.abort(*pipe, USBD_STATUS_CANCELED, mPort.faults().abortedRequestsLag);
    return mSchedule.completeSoon(irp, urb, USBD_STATUS_SUCCESS);
}

// All transfer URBs keep their buffer in the same place.
NTSTATUS Connection::submitTransfer(IRP* irp, URB* urb, Pipe& pipe, const SetupPacket& setup) {
    auto& request = urb->UrbBulkOrInterruptTransfer;
    require(request.TransferBufferMDL == nullptr, "the simulator knows no transfer buffer that an MDL describes");
    require(pipe.type != TransferType::Isochronous || (request.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) == 0,
            "the simulator knows only isochronous transfers that name their start frame");
    // A null buffer is fine for a transfer of no bytes.
    if (request.TransferBuffer == nullptr && request.TransferBufferLength != 0) {
        return refuse(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    }
    // Transfers that an injected fault ends below are counted too, but not those refused above.
    ++mPort.statistics().transfers[pipe.endpoint];
    if (auto& submissions = mPort.statistics().submissions) {
        submissions->push_back({pipe.endpoint, machine().currentThread().id});
    }
    auto& faults = mPort.faults().requests;
    // Uses up one of the faults set for this endpoint. An entry whose count has reached 0 stays in
    // the map without effect: a count of 2 fails two transfers, and the third goes through.
    if (const auto fault = faults.find(pipe.endpoint); fault != faults.end() && fault->second.count > 0) {
        --fault->second.count;
        // The URB's status and the IRP's are set independently, so a fault can report an error in
        // the URB while the request succeeds. That is why the overload that takes no URB is used
        // below; the other would derive one status from the other.
        urb->UrbHeader.Status = fault->second.urbStatus;
        request.TransferBufferLength = 0;
        const NTSTATUS status = fault->second.status;
        return fault->second.pend ? mSchedule.completeSoon(irp, status) : completeAtOnce(irp, status);
    }
    const std::span buffer(static_cast<uint8_t*>(request.TransferBuffer), request.TransferBufferLength);
    return mSchedule.submit(
        pipe, {.irp = irp,
               .urb = urb,
               .buffer = buffer,
               .setup = setup,
               .describesPacketsEarly = mPort.faults().describesPacketsEarly,
               .overstatedBytes = pipe.type == TransferType::Control ? mPort.faults().overstatedControlBytes : 0});
}

NTSTATUS Connection::resetPipe(IRP* irp, URB* urb, Pipe& pipe) {
    // The driver has to abort the pipe first. Aborted transfers whose completion still lags have
    // already left the pipe and do not hold up the reset.
    if (!pipe.transfers.empty()) {
        return refuse(irp, urb, USBD_STATUS_ERROR_BUSY);
    }
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    // An isochronous pipe is reset without a request to the device, so its status is always
    // success.
    if (pipe.type != TransferType::Isochronous) {
        constexpr uint16_t kEndpointHalt = 0;
        status = sendStandardRequest(Recipient::Endpoint, kClearFeature, kEndpointHalt, pipe.endpoint);
    }
    // If the device fails the request, a halted pipe stays halted, and the driver learns of it
    // from the URB.
    pipe.halted = pipe.halted && status != USBD_STATUS_SUCCESS;
    return mSchedule.completeSoon(irp, urb, status);
}

// The driver has to end the transfers of the pipes that a new configuration closes: no version of Windows promises to
// end them for it.
USBD_STATUS Connection::selectConfiguration(URB& urb) {
    require(!mSchedule.hasPipeTransfers(), "a configuration was selected while transfers were pending on its pipes");
    auto& request = urb.UrbSelectConfiguration;
    // From here on the old pipe handles are dead, even if the new selection fails.
    mSchedule.closePipes(USBD_STATUS_CANCELED);
    mConfigurationValue = 0;
    mAlternateSettings.clear();
    // No descriptor means deconfiguring: applySelection sends configuration value 0 and, as the
    // alternate settings were just cleared, nothing else.
    if (request.ConfigurationDescriptor == nullptr) {
        return applySelection();
    }

    USBD_STATUS status = USBD_STATUS_SUCCESS;
    constexpr size_t kInterfaceHeaderSize = offsetof(USBD_INTERFACE_INFORMATION, Pipes);
    size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    // Walks the entries that follow one another in the URB, each giving its own length. An entry's
    // header must lie inside the URB before its length is read. A length shorter than the header,
    // such as 0, ends the walk with an error; otherwise the offset might never advance.
    while (status == USBD_STATUS_SUCCESS && offset + kInterfaceHeaderSize <= urb.UrbHeader.Length) {
        auto& information = *reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<uint8_t*>(&urb) + offset);
        offset += information.Length;
        const bool fits = information.Length >= kInterfaceHeaderSize && offset <= urb.UrbHeader.Length;
        status = fits ? openInterface(bytesOf(*request.ConfigurationDescriptor), information)
                      : USBD_STATUS_INVALID_PARAMETER;
    }
    // openInterface adds one setting per interface and refuses duplicates, so equal counts mean
    // that the driver named as many different interfaces as the configuration has.
    if (status == USBD_STATUS_SUCCESS && mAlternateSettings.size() != request.ConfigurationDescriptor->bNumInterfaces) {
        status = USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR;
    }
    // Can only be judged once the pipes of all interfaces are open, since they share the
    // bandwidth.
    if (status == USBD_STATUS_SUCCESS && !mSchedule.fitsBandwidth()) {
        status = USBD_STATUS_NO_BANDWIDTH;
    }
    if (status == USBD_STATUS_SUCCESS) {
        mConfigurationValue = request.ConfigurationDescriptor->bConfigurationValue;
        request.ConfigurationHandle = mSchedule.newHandle();
        status = applySelection();
    }
    // Takes back the pipes that openInterface opened before the failure. Handles already written
    // into the URB are then no longer valid.
    if (status != USBD_STATUS_SUCCESS) {
        mSchedule.closePipes(status);
        mConfigurationValue = 0;
    }
    return status;
}

USBD_STATUS Connection::openInterface(std::span<const uint8_t> descriptors, USBD_INTERFACE_INFORMATION& information) {
    const USB_INTERFACE_DESCRIPTOR* const descriptor =
        findInterface(descriptors, [&](const USB_INTERFACE_DESCRIPTOR& candidate) {
            return candidate.bInterfaceNumber == information.InterfaceNumber &&
                   candidate.bAlternateSetting == information.AlternateSetting;
        });
    if (descriptor == nullptr) {
        return USBD_STATUS_INTERFACE_NOT_FOUND;
    }
    const std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints = endpointsOf(descriptors, *descriptor);
    // The descriptor's own count must agree with the endpoints found, because it becomes
    // NumberOfPipes below.
    if (endpoints.size() != descriptor->bNumEndpoints) {
        return USBD_STATUS_BAD_NUMBER_OF_ENDPOINTS;
    }
    // The entry must have room for every pipe before the loop below writes to it. The map is keyed
    // by interface number, so naming interface 1 twice, even with different alternate settings,
    // fails here.
    if (information.Length < GET_USBD_INTERFACE_SIZE(endpoints.size()) ||
        !mAlternateSettings.emplace(information.InterfaceNumber, information.AlternateSetting).second) {
        return USBD_STATUS_INVALID_PARAMETER;
    }
    information.Class = descriptor->bInterfaceClass;
    information.SubClass = descriptor->bInterfaceSubClass;
    information.Protocol = descriptor->bInterfaceProtocol;
    information.InterfaceHandle = mSchedule.newHandle();
    information.NumberOfPipes = descriptor->bNumEndpoints;
    USBD_PIPE_INFORMATION* entry = information.Pipes;
    for (const USB_ENDPOINT_DESCRIPTOR* endpoint : endpoints) {
        const Pipe& pipe = mSchedule.openPipe(*endpoint);
        // The driver gets the packet size that the pipe really uses, while the interval is passed
        // on as the descriptor states it.
        entry->MaximumPacketSize = static_cast<USHORT>(pipe.packetSize);
        entry->EndpointAddress = pipe.endpoint;
        entry->Interval = endpoint->bInterval;
        entry->PipeType = static_cast<USBD_PIPE_TYPE>(pipe.type);
        entry->PipeHandle = pipe.handle;
        ++entry;
    }
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS Connection::applySelection() {
    // Selecting a configuration puts each interface at alternate setting 0, so only other settings
    // need a request of their own. Setting 3 of interface 1 is sent with value 3 and index 1.
    // After the first failure nothing more is sent.
    USBD_STATUS status = sendStandardRequest(Recipient::Device, kSetConfiguration, mConfigurationValue, 0);
    for (const auto [number, setting] : mAlternateSettings) {
        if (status == USBD_STATUS_SUCCESS && setting != 0) {
            status = sendStandardRequest(Recipient::Interface, kSetInterface, setting, number);
        }
    }
    return status;
}

// The stack's own requests have a time-out of their own.
USBD_STATUS Connection::sendStandardRequest(Recipient recipient, uint8_t request, uint16_t value, uint16_t index) {
    // Goes straight to the device, past the control pipe and its queue, so it neither shows in the
    // transfer statistics nor uses up a fault meant for endpoint 0. No data stage follows, hence
    // the empty buffer.
    Bytes none;
    return toUsbdStatus(mPort.device().control({RequestType::Standard, recipient, false, request, value, index}, none));
}

}  // namespace sim
