#include "usbdriver/kernel/virtual_midi_interface.h"

#include <algorithm>
#include <bit>
#include <span>

#include "usbdriver/descriptors/usb_configuration_record.h"
#include "usbdriver/kernel/locked_pages.h"

namespace {

constexpr uintptr_t kConfigurationHandle = 1;
constexpr uintptr_t kInterfaceHandle = 2;
constexpr uintptr_t kFirstPipeHandle = 3;

constexpr uint32_t kMaxPipesOfConfiguration = 10;

// This product's configuration descriptor is shown as the device gives it.
constexpr DeviceId kUnfilteredDescriptorProduct = {0x041E, 0x3000};

bool isVendorOrClassRequest(const URB& urb) {
    switch (urb.UrbHeader.Function) {
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
        return true;
    default:
        return false;
    }
}

// Null when the URB carries no handle.
void** handleFieldOf(URB& first) {
    URB* urb = &first;
    while (urb != nullptr && isVendorOrClassRequest(*urb)) {
        urb = urb->UrbControlVendorClassRequest.UrbLink;
    }
    if (urb == nullptr) {
        return nullptr;
    }
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        return &urb->UrbPipeRequest.PipeHandle;
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return &urb->UrbBulkOrInterruptTransfer.PipeHandle;
    case URB_FUNCTION_SELECT_INTERFACE:
        return &urb->UrbSelectInterface.ConfigurationHandle;
    default:
        return nullptr;
    }
}

// The pipe entries that the URB both announces and has room for; none when it ends before its interface entry does.
template <typename SelectUrb>
std::optional<std::span<USBD_PIPE_INFORMATION>> pipeEntriesOf(SelectUrb& urb) {
    constexpr size_t kFirstEntry = offsetof(SelectUrb, Interface) + offsetof(USBD_INTERFACE_INFORMATION, Pipes);
    if (urb.Hdr.Length < kFirstEntry) {
        return std::nullopt;
    }
    const size_t room = (urb.Hdr.Length - kFirstEntry) / sizeof(USBD_PIPE_INFORMATION);
    return std::span(&urb.Interface.Pipes[0], std::min<size_t>(urb.Interface.NumberOfPipes, room));
}

const UsbInterfaceRecord* findNamedSetting(const UsbConfigurationRecord& configuration,
                                           const USBD_INTERFACE_INFORMATION& entry) {
    const UsbInterfaceRecord* setting = configuration.findSetting(entry.InterfaceNumber, entry.AlternateSetting);
    return setting != nullptr ? setting : configuration.findInterface(entry.InterfaceNumber);
}

void describeInterface(const UsbInterfaceRecord& setting, USBD_INTERFACE_INFORMATION& entry,
                       std::span<USBD_PIPE_INFORMATION> pipes) {
    entry.Class = setting.bInterfaceClass;
    entry.SubClass = setting.bInterfaceSubClass;
    entry.Protocol = setting.bInterfaceProtocol;
    entry.Reserved = 0;
    entry.InterfaceHandle = std::bit_cast<void*>(kInterfaceHandle);
    entry.NumberOfPipes = 0;
    for (USBD_PIPE_INFORMATION& pipe : pipes) {
        const UsbEndpointRecord* endpoint = setting.getEndpoint(static_cast<int32_t>(entry.NumberOfPipes));
        if (endpoint == nullptr) {
            return;
        }
        pipe.MaximumPacketSize = endpoint->maxPacketSize;
        pipe.EndpointAddress = endpoint->bEndpointAddress;
        pipe.Interval = endpoint->bInterval;
        pipe.PipeType = static_cast<USBD_PIPE_TYPE>(endpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        pipe.PipeHandle = std::bit_cast<void*>(kFirstPipeHandle + entry.NumberOfPipes++);
    }
}

uint8_t* transferBufferOf(const _URB_CONTROL_DESCRIPTOR_REQUEST& urb) {
    void* buffer = urb.TransferBuffer;
    if (buffer == nullptr && urb.TransferBufferMDL != nullptr) {
        buffer = systemAddressOf(urb.TransferBufferMDL);
    }
    return static_cast<uint8_t*>(buffer);
}

}  // namespace

void VirtualMidiInterface::bind(UsbConfigurationRecord* configuration, UsbInterfaceRecord* midiInterface) {
    unbind();
    if (configuration == nullptr) {
        return;
    }
    mConfiguration = configuration;
    mMidiInterface = midiInterface;
    if (const UsbInterfaceRecord* streaming = streamingInterface()) {
        mHandles[kConfigurationHandle] = configuration->configurationHandle;
        mHandles[kInterfaceHandle] = streaming->interfaceHandle;
        for (size_t handle = kFirstPipeHandle; handle < mHandles.size(); ++handle) {
            const UsbEndpointRecord* endpoint = streaming->getEndpoint(static_cast<int32_t>(handle - kFirstPipeHandle));
            mHandles[handle] = endpoint != nullptr ? endpoint->pipeHandle : nullptr;
        }
    }
    mGate.open();
}

void VirtualMidiInterface::unbind() {
    mGate.close();
    mConfiguration = nullptr;
    mMidiInterface = nullptr;
    mHandles = {};
}

// Some products present MIDI as an AudioControl interface, with the streaming interface right behind it.
UsbInterfaceRecord* VirtualMidiInterface::streamingInterface() const {
    if (mMidiInterface == nullptr || !mMidiInterface->isAudioControl()) {
        return mMidiInterface;
    }
    UsbInterfaceRecord* next = mConfiguration->findInterface(mMidiInterface->bInterfaceNumber + 1);
    return next != nullptr && next->isMidiStreaming() ? next : nullptr;
}

std::optional<NTSTATUS> VirtualMidiInterface::View::answer(URB& urb) const {
    switch (urb.UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return selectConfiguration(urb.UrbSelectConfiguration);
    case URB_FUNCTION_SELECT_INTERFACE:
        return selectInterface(urb.UrbSelectInterface);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        return getDescriptor(urb.UrbControlDescriptorRequest);
    // A pipe that has stalled stays halted until the class driver has it reset, and its requests must be gone first.
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return std::nullopt;
    default:
        return isVendorOrClassRequest(urb) ? std::nullopt : std::optional(STATUS_INVALID_PARAMETER);
    }
}

// The device is configured already, for audio as well; the class driver only learns its handles.
NTSTATUS VirtualMidiInterface::View::selectConfiguration(_URB_SELECT_CONFIGURATION& urb) const {
    const auto pipes = pipeEntriesOf(urb);
    const UsbInterfaceRecord* setting =
        pipes && configuration() != nullptr ? findNamedSetting(*configuration(), urb.Interface) : nullptr;
    if (setting == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    urb.ConfigurationHandle = std::bit_cast<void*>(kConfigurationHandle);
    describeInterface(*setting, urb.Interface, pipes->first(std::min<size_t>(pipes->size(), kMaxPipesOfConfiguration)));
    return STATUS_SUCCESS;
}

std::optional<NTSTATUS> VirtualMidiInterface::View::selectInterface(_URB_SELECT_INTERFACE& urb) const {
    const auto pipes = pipeEntriesOf(urb);
    if (!pipes) {
        return STATUS_INVALID_PARAMETER;
    }
    const UsbInterfaceRecord* top =
        configuration() != nullptr ? configuration()->findInterface(urb.Interface.InterfaceNumber) : nullptr;
    if (top != nullptr && (top->isAudioInput() || top->isAudioOutput())) {
        return STATUS_NOINTERFACE;
    }
    if (top == nullptr || !top->isMidiStreaming()) {
        return std::nullopt;
    }
    const UsbInterfaceRecord& setting = *findNamedSetting(*configuration(), urb.Interface);
    if (setting.getEndpoint(static_cast<int32_t>(pipes->size())) != nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    describeInterface(setting, urb.Interface, *pipes);
    return STATUS_SUCCESS;
}

std::optional<NTSTATUS> VirtualMidiInterface::View::getDescriptor(_URB_CONTROL_DESCRIPTOR_REQUEST& urb) const {
    const UsbInterfaceRecord* midi = midiInterface();
    if (urb.DescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        urb.TransferBufferLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) || midi == nullptr ||
        midi->device == kUnfilteredDescriptorProduct) {
        return std::nullopt;
    }
    uint8_t* buffer = transferBufferOf(urb);
    if (buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }

    const UsbInterfaceRecord* streaming = mOwner.streamingInterface();
    const bool hasSecondPart = streaming != nullptr && streaming != midi;
    const std::span<const uint8_t> first = midi->raw.bytes();
    const std::span<const uint8_t> second = hasSecondPart ? streaming->raw.bytes() : std::span<uint8_t>();
    const size_t total = sizeof(USB_CONFIGURATION_DESCRIPTOR) + first.size() + second.size();
    const USB_CONFIGURATION_DESCRIPTOR header = {
        .bLength = sizeof(header),
        .bDescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE,
        .wTotalLength = static_cast<USHORT>(total),
        .bNumInterfaces = static_cast<UCHAR>(hasSecondPart ? 2 : 1),
        .bConfigurationValue = configuration()->bConfigurationValue,
        .iConfiguration = configuration()->iConfiguration,
        .bmAttributes = configuration()->bmAttributes,
        .MaxPower = configuration()->bMaxPower,
    };
    std::memcpy(buffer, &header, sizeof(header));
    if (urb.TransferBufferLength < total) {
        urb.TransferBufferLength = sizeof(header);
        return STATUS_SUCCESS;
    }
    std::ranges::copy(second, std::ranges::copy(first, buffer + sizeof(header)).out);
    urb.TransferBufferLength = static_cast<ULONG>(total);
    return STATUS_SUCCESS;
}

std::optional<HandleSubstitution> VirtualMidiInterface::View::substitutionFor(URB& urb) const {
    void** field = handleFieldOf(urb);
    if (field == nullptr || std::bit_cast<uintptr_t>(*field) >= kHandleCount) {
        return HandleSubstitution{};
    }
    void* real = mBound ? mOwner.mHandles[std::bit_cast<uintptr_t>(*field)] : nullptr;
    return real != nullptr ? std::optional(HandleSubstitution{field, real}) : std::nullopt;
}
