// How ZkDevice hands its settings to clients, takes changes from them and keeps those.
#include "shared/notifications.h"
#include "shared/performance_modes.h"
#include "usbdriver/descriptors/selectors.h"
#include "usbdriver/engine/client_selectors.h"
#include "usbdriver/engine/device_settings.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/registry.h"
#include "usbdriver/kernel/zk_kernel_device.h"

void ZkDevice::saveSettings() {
    // A device whose start ended early has only empty records, which must not replace what the user has stored.
    if (mStreamState.format.isValid() && !mSettingsAreFallback) {
        deviceSettingsUpdate(mStreamState, mDeviceSpecific);
        StreamState kept = mStreamState;
        keepUnservedFormat(kept.format);
        deviceSettingsSave(kept, kParametersKey, mDeviceSpecific, mInputPostProcessor, mOutputMap);
    }
    if (mSelectorsAreBuilt) {
        deviceSelectorsSave(mSelectors, mMixerReadings, kParametersKey, deviceId().idVendor, deviceId().idProduct);
    }
}

void ZkDevice::saveUserSettings() {
    mSettingsAreFallback = false;
    saveSettings();
}

// A direction that no format fits has no channels in force, which says nothing of what the user wants of it.
void ZkDevice::keepUnservedFormat(StreamFormat& format) const {
    if (mNoFormatFits) {
        format = mStoredFormat;
        return;
    }
    if (mUnservedInput) {
        format.inChannels = mStoredFormat.inChannels;
        format.inResolution = mStoredFormat.inResolution;
    }
    if (mUnservedOutput) {
        format.outChannels = mStoredFormat.outChannels;
        format.outResolution = mStoredFormat.outResolution;
    }
}

void ZkDevice::applySettings() {
    deviceSettingsUpdate(mStreamState, mDeviceSpecific);
    mKernelDevice->m_cMmeLink.stcNotify(STC_SETTINGS_CHANGED, 0);
}

void ZkDevice::getStreamState(StreamState& state) {
    if (mStreamState.digital.measuredRate != 0) {
        mStreamState.format.rate = mStreamState.digital.measuredRate;
    }
    state = mStreamState;
}

NTSTATUS ZkDevice::setSelectors(SelectorsRecord& wanted) {
    if (!takeClientSelectors(mSelectors, wanted)) {
        return STATUS_INVALID_PARAMETER;
    }
    wanted.reconfigured = 0;
    bool changed = false;
    bool reconfigure = false;
    applySelectors(*mKernelDevice, deviceId(), mSelectors, wanted, changed, reconfigure, mMixerReadings);
    if (changed) {
        mSelectors = wanted;
        saveSettings();
        stcNotify(STC_SELECTORS_CHANGED, 0);
    }
    if (reconfigure) {
        reconfigureForSelectors();
        wanted.reconfigured = 1;
    }
    return STATUS_SUCCESS;
}

// The stream stays stopped: the client that sees the reconfigured flag starts afresh.
void ZkDevice::reconfigureForSelectors() {
    StreamingSuspended = false;
    stopStreaming(true, "ZkDevice::setSelectors");
    // The one product that has a sync selection gets it twice on each side of the reset.
    applySyncSelection();
    applySyncSelection();
    mKernelDevice->resetPortAndReconfigure();
    applySyncSelection();
    applySyncSelection();
}

NTSTATUS ZkDevice::setPerformanceMode(uint32_t mode) {
    if (!isPerformanceMode(mode)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (mode != mStreamState.PerformanceMode) {
        mStreamState.PerformanceMode = mode;
        deviceSettingsUpdate(mStreamState, mDeviceSpecific);
        stcNotify(STC_PERFORMANCE_MODE_CHANGED, mode);
    }
    return STATUS_SUCCESS;
}
