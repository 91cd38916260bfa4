#include "usbdriver/kernel/configuration_selection.h"

#include <algorithm>

#include "shared/vendor_interfaces.h"
#include "usbdriver/descriptors/usb_configuration_record.h"
#include "usbdriver/engine/device_settings.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/usb_request.h"
#include "usbdriver/kernel/wait.h"

namespace {

constexpr LONG kAnyValue = -1;

// Some models of these have no inputs, although their descriptors show the endpoint.
constexpr DeviceId kOptionalInputProducts[] = {{0x15E4, 0x0070}, {0x15E4, 0x0074}, {0x15E4, 0x0078}, {0x15E4, 0x0040}};

// One entry for each interface and an empty one to end the list.
using InterfaceList = std::array<USBD_INTERFACE_LIST_ENTRY, InterfaceSelection::kCapacity + 1>;

void forgetHandles(UsbInterfaceRecord& setting) {
    setting.interfaceHandle = nullptr;
    for (UsbEndpointRecord* endpoint : setting.endpoints) {
        endpoint->pipeHandle = nullptr;
    }
    for (UsbInterfaceRecord* alternate : setting.alternates) {
        forgetHandles(*alternate);
    }
}

// The handles of an earlier selection die with it, also in the settings that this one leaves out.
void forgetSelection(ZkDevice& device, UsbConfigurationRecord& configuration) {
    device.mConfiguration = nullptr;
    device.mInputInterface = nullptr;
    device.mOutputInterface = nullptr;
    device.forgetPipes();
    configuration.configurationHandle = nullptr;
    for (UsbInterfaceRecord* top : configuration.interfaces) {
        forgetHandles(*top);
    }
}

void assignRole(ZkDevice& device, UsbInterfaceRecord& setting) {
    if (setting.isAudioInput()) {
        device.mInputInterface = &setting;
    }
    if (setting.isAudioOutput()) {
        device.mOutputInterface = &setting;
    }
    if (setting.isHid()) {
        device.mHidInterface = &setting;
    }
}

void storeHandles(ZkDevice& device, UsbInterfaceRecord& setting, const USBD_INTERFACE_INFORMATION& information) {
    setting.interfaceHandle = information.InterfaceHandle;
    for (const USBD_PIPE_INFORMATION& pipe : std::span(information.Pipes, information.NumberOfPipes)) {
        UsbEndpointRecord* endpoint = setting.findEndpoint(pipe.EndpointAddress);
        if (endpoint == nullptr) {
            continue;
        }
        endpoint->pipeHandle = pipe.PipeHandle;
        if (&setting == device.mInputInterface && endpoint->isIsocAudioIn()) {
            device.m_pcInPipeIsoc = endpoint;
        }
        if (&setting == device.mOutputInterface && endpoint->isIsocAudioOut()) {
            device.m_pcOutPipe = endpoint;
        }
    }
}

NTSTATUS storeSelection(ZkDevice& device, std::span<UsbInterfaceRecord* const> interfaces, const InterfaceList& list) {
    NTSTATUS status = STATUS_SUCCESS;
    for (size_t index = 0; index < interfaces.size(); ++index) {
        if (list[index].Interface == nullptr) {
            status = STATUS_INVALID_PARAMETER;
            continue;
        }
        if (!interfaces[index]->passive) {
            assignRole(device, *interfaces[index]);
        }
        storeHandles(device, *interfaces[index], *list[index].Interface);
    }
    return status;
}

UsbEndpointRecord* findBulkOrInterruptIn(const UsbInterfaceRecord* setting) {
    if (setting == nullptr) {
        return nullptr;
    }
    UsbEndpointRecord* bulk = setting->findBulkInEndpoint();
    return bulk != nullptr ? bulk : setting->findInterruptInEndpoint();
}

void chooseVendorInterfaces(ZkDevice& device) {
    device.mOutputInterface = device.mConfiguration->findSetting(kVendorOutputInterface, kVendorStreamSetting);
    device.mInputInterface = device.mConfiguration->findSetting(kVendorInputInterface, kVendorStreamSetting);
    device.mBulkInPipe = findBulkOrInterruptIn(device.mInputInterface);
}

// The isochronous input of these products carries the feedback; their audio comes in by bulk.
void chooseIsocProtocolPipes(ZkDevice& device) {
    chooseVendorInterfaces(device);
    const UsbInterfaceRecord* output = device.mOutputInterface;
    const UsbInterfaceRecord* input = device.mInputInterface;
    device.m_pcInPipeIsoc = nullptr;
    device.m_pcOutPipe = output != nullptr ? output->findIsocOutEndpoint() : nullptr;
    device.mFeedbackPipe = input != nullptr ? input->findIsocInEndpoint() : nullptr;
    if (device.deviceId().isOneOf(kOptionalInputProducts) && device.mDeviceSpecific.getInChannels() == 0) {
        device.mBulkInPipe = nullptr;
    }
}

void chooseBulkProtocolPipes(ZkDevice& device) {
    chooseVendorInterfaces(device);
    if (const UsbInterfaceRecord* output = device.mOutputInterface) {
        device.mBulkOutPipe = output->findBulkOutEndpoint();
        device.m_pcOutPipeKeepAlive = output->findIsocOutEndpointBySize(kKeepAlivePacketSize, kKeepAlivePacketSize);
    }
}

// An asynchronous class output names the endpoint that tells how fast the device takes its samples. A setting whose
// feedback comes less often than a frame has been left out already.
void chooseClassFeedbackPipe(ZkDevice& device) {
    const UsbEndpointRecord* output = device.m_pcOutPipe;
    UsbEndpointRecord* feedback = output != nullptr ? output->classFeedbackEndpoint() : nullptr;
    if (feedback != nullptr && feedback->pipeHandle != nullptr &&
        isocPacketsPerBusFrame(feedback->bInterval, device.isHighSpeed()) != 0) {
        device.mFeedbackPipe = feedback;
    }
}

// The stored format may be what the bus has no room for. It stays stored: the port may be another next time.
void fallBackToDefaults(ZkDevice& device) {
    deviceSettingsSetDefaults(device.mStreamState, device.mDeviceSpecific, device.mInputPostProcessor,
                              device.mOutputMap);
    device.mSettingsAreFallback = true;
    device.selectStreamingInterfaces();
}

}  // namespace

InterfaceSelection::InterfaceSelection(const UsbConfigurationRecord& configuration, const ZkDevice& device) {
    const std::array chosen = {device.mOutputInterface, device.mInputInterface, device.mHidInterface,
                               device.mMidiInterface};
    for (UsbInterfaceRecord* top : configuration.interfaces) {
        if (!hasInterface(chosen, top->bInterfaceNumber)) {
            add(top, true);
        }
    }
    for (UsbInterfaceRecord* setting : chosen) {
        add(setting, false);
    }
}

bool InterfaceSelection::hasInterface(std::span<UsbInterfaceRecord* const> settings, uint8_t number) {
    return std::ranges::any_of(settings, [number](const UsbInterfaceRecord* setting) {
        return setting != nullptr && setting->bInterfaceNumber == number;
    });
}

// An interface runs one setting at a time, so the first to name it wins.
void InterfaceSelection::add(UsbInterfaceRecord* setting, bool passive) {
    if (setting != nullptr && mCount < kCapacity && !hasInterface(interfaces(), setting->bInterfaceNumber)) {
        setting->passive = passive;
        mInterfaces[mCount++] = setting;
    }
}

NTSTATUS selectConfiguration(ZkDevice& device, DEVICE_OBJECT* target, UsbConfigurationRecord& configuration,
                             const InterfaceSelection& selection) {
    if (!isPassiveLevel()) {
        return STATUS_INVALID_LEVEL;
    }
    forgetSelection(device, configuration);
    auto* descriptor = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(configuration.raw.bytes().data());
    if (descriptor == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    InterfaceList list{};
    std::ranges::transform(selection.interfaces(), list.begin(), [descriptor](const UsbInterfaceRecord* setting) {
        return USBD_INTERFACE_LIST_ENTRY{
            USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, setting->bInterfaceNumber,
                                                setting->bAlternateSetting, kAnyValue, kAnyValue, kAnyValue),
            nullptr};
    });
    const UrbPtr urb(USBD_CreateConfigurationRequestEx(descriptor, list.data()));
    if (!urb) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = USB::sendAndWait(urb.get(), target);
    // That the device has gone says nothing against the user's settings.
    if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE) {
        return status;
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("Select configuration failed - storing defaults..%08X\n", status);
        fallBackToDefaults(device);
        return status;
    }

    configuration.configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    device.mConfiguration = &configuration;
    status = storeSelection(device, selection.interfaces(), list);
    if (device.isIsocProtocolProduct()) {
        chooseIsocProtocolPipes(device);
    } else if (device.isBulkProtocolProduct()) {
        chooseBulkProtocolPipes(device);
    } else {
        chooseClassFeedbackPipe(device);
    }
    return status;
}
