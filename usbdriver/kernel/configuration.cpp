// Configuring and unconfiguring the device.
#include <algorithm>
#include <utility>

#include "usbdriver/descriptors/usb_configuration_record.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/configuration_selection.h"
#include "usbdriver/kernel/usb_request.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// After a hardware failure these stay unconfigured without failing the start.
constexpr DeviceId kStartDespiteFailureProducts[] = {{0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8025}};

constexpr uint32_t kLongestSettlingMs = 2000;
constexpr int32_t kWaitAfterConfigurationMs = 50;

void settle(uint32_t milliseconds, const char* logFormat) {
    if (milliseconds != 0) {
        const auto capped = static_cast<int32_t>(std::min(milliseconds, kLongestSettlingMs));
        DbgPrint(logFormat, capped);
        sleepMilliseconds(capped);
    }
}

void waitUntilSettled(DeviceSpecific& profile) {
    settle(std::exchange(profile.mMilliSecsWaitAfterConfigInitial, 0), "mMilliSecsWaitAfterConfigInitial:%d\n");
    settle(profile.mMilliSecsWaitAfterConfig, "mMilliSecsWaitAfterConfig:%d\n");
}

}  // namespace

NTSTATUS ZkKernelDevice::configureDevice(bool forDescriptorUpdate) {
    const KernelDispatchLock lock(*this);
    if (!mbDescriptorsRead || m_pDevice == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (m_pDevice->mbDeviceHardwareFailure) {
        if (m_pDevice->deviceId().isOneOf(kStartDespiteFailureProducts)) {
            return STATUS_SUCCESS;
        }
        if (m_pDevice->hardwareFailureStatus() == STATUS_DEVICE_NOT_CONNECTED) {
            return STATUS_DEVICE_NOT_CONNECTED;
        }
    }
    if (!m_pDevice->selectStreamingInterfaces()) {
        return STATUS_INVALID_DEVICE_STATE;
    }

    const auto selectChosenInterfaces = [this] {
        UsbConfigurationRecord& configuration =
            *m_pDevice->getConfiguration(m_pDevice->getStreamFormat()->configuration);
        const InterfaceSelection selection(configuration, *m_pDevice);
        return selectConfiguration(*m_pDevice, m_pLowerDriver, configuration, selection);
    };
    const bool hadOwnSettings = !m_pDevice->mSettingsAreFallback;
    NTSTATUS status = selectChosenInterfaces();
    // The selection has fallen back to the defaults, which may be what the bus has room for.
    if (!NT_SUCCESS(status) && hadOwnSettings && m_pDevice->mSettingsAreFallback) {
        status = selectChosenInterfaces();
    }
    waitUntilSettled(m_pDevice->mDeviceSpecific);
    if (!NT_SUCCESS(status)) {
        DbgPrint("USB: Configuration failed %08X\n", status);
        return status;
    }
    DbgPrint("Configuration Done\n");
    if (status == STATUS_SUCCESS) {
        sleepMilliseconds(kWaitAfterConfigurationMs);
    }

    if (forDescriptorUpdate) {
        DbgPrint("...for descriptor update\n");
        return status;
    }
    buildMidiPipeTable();
    if (!m_pDevice->configureStreaming(irpStackSize())) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    notifyMidiClient(MIDI_NOTIFY_CONFIGURED);
    return status;
}

void ZkKernelDevice::unconfigureDevice() {
    const KernelDispatchLock lock(*this);
    if (mbDeleted || m_pDevice == nullptr) {
        return;
    }
    const bool wasConfigured = m_pDevice->mConfiguration != nullptr;
    notifyMidiClient(MIDI_NOTIFY_UNCONFIGURED);
    m_pDevice->clearConfiguration();
    clearMidiPipeTable();

    // A device that is being updated is left in peace.
    if (mFwUpdater != 0 && !wasConfigured) {
        return;
    }
    // Selecting no descriptor is how the USB stack is told to unconfigure.
    if (const UrbPtr urb = allocateUrb(URB_FUNCTION_SELECT_CONFIGURATION, sizeof(_URB_SELECT_CONFIGURATION))) {
        USB::sendAndWait(urb.get(), m_pLowerDriver);
    }
}

void ZkKernelDevice::stopDevice() {
    unconfigureDevice();
    mbDescriptorsRead = false;
    mbStarted = false;
    mbStopPending = false;
}

// No SET_INTERFACE is sent. Stream preparation switches the interfaces off and for most products nothing switches them
// on again, so a device that heard of it would fall silent.
void ZkKernelDevice::selectAlternateSetting(bool on, UsbInterfaceRecord* /*streamingInterface*/,
                                            UsbEndpointRecord* endpoint) {
    if (endpoint == nullptr) {
        return;
    }
    if (on) {
        m_pDevice->setIsocPacketSize(endpoint, 0);
    } else {
        setPipePacketSize(endpoint, 0);
    }
}

bool ZkKernelDevice::setPipePacketSize(UsbEndpointRecord* endpoint, uint32_t size) {
    endpoint->currentPacketSize = size;
    return true;
}
