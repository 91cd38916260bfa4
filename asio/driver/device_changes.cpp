// How the driver object follows the device manager, and how it tells the host. All on the manager's thread.
#include <utility>

#include "asio/driver/setting_names.h"
#include "asio/driver/zk_asio_driver.h"
#include "asio/panel/zk_message_box.h"

void ZkAsioDriver::onCurrentDeviceChanged(bool quiet) {
    refreshPanel();
    if (const ZkWinDevice* device = currentDevice()) {
        mLastVendor.assign(device->vendorName());
        mLastProduct.assign(device->productName());
        mSettings.writeString(kLastVendorValue, mLastVendor);
        mSettings.writeString(kLastProductValue, mLastProduct);

        const StreamState before = mState;
        readDeviceState();
        const bool otherRate = before.format.rate != mState.format.rate;
        mDeviceOutgrewBuffers = mInitialised && (!haveSameBuffers(before, mState) || otherRate);
        mHostBuffersUnfit = mInitialised && (otherRate || mState.BufferSize < before.BufferSize);
        if (mDeviceOutgrewBuffers) {
            stop();
            askHostForReset(quiet);
        }
    }
    planLeads();
    resetTimestamps();
}

void ZkAsioDriver::resumeOnDevice() {
    if (currentDevice() != nullptr && mStarted) {
        startDevice();
    } else {
        stop();
    }
}

void ZkAsioDriver::resumeAfterDeviceReset() {
    if (mDeviceOutgrewBuffers) {
        return;
    }
    if (start() != ASE_OK) {
        askHostForReset(false);
    }
}

// A longer buffer brings a longer lead, which the host's shorter periods keep to. But a host that has been asked to
// reset for another rate would record it as the old one until it does.
void ZkAsioDriver::restartAfterDeviceReset() {
    if (!mHostBuffersUnfit) {
        start();
    }
}

void ZkAsioDriver::onSampleRateChanged(ZkWinDevice& device, uint32_t rate) {
    // While the message waited, the host may have set a rate itself, or heard of this one already.
    StreamState actual;
    if (&device != currentDevice() || !device.readStreamState(actual) || actual.format.rate != rate) {
        return;
    }
    device.setCurrentRate(rate);
    if (std::exchange(mState.format.rate, rate) == rate) {
        return;
    }

    // A host without buffers has planned nothing yet, and takes the device's stream as it now is.
    if (mCallbacks == nullptr) {
        mState = actual;
        resetTimestamps();
        updateLatencies(false);
        return;
    }

    // The device's lead is worked out for its own buffer. With another buffer the host's periods would come too late
    // for it, or leave gaps in the capture, and channels that the device no longer has would stay silent. Such a host
    // has to start again with what the device now has, and hears only the reset request: it reads the rate anew when it
    // comes back, and some hosts close their stream on each message, so a second one would race with the first.
    if (!hostBuffersFit(actual)) {
        stop();
        mState = actual;
        mDeviceOutgrewBuffers = true;
        mHostBuffersUnfit = true;
        resetTimestamps();
        askHostForReset(false);
        return;
    }

    // The lead that the output had at a lower rate is too short now: it would come too late to be heard. A host that
    // does not take the news of the latencies that follow has to reset, and so hears of nothing else.
    mState.latencySum = actual.latencySum;
    resetTimestamps();
    if (updateLatencies(true)) {
        return;
    }
    if (const ASIOCallbacks* callbacks = mCallbacks;
        callbacks != nullptr && callbacks->sampleRateDidChange != nullptr) {
        callbacks->sampleRateDidChange(rate);
    }
}

void ZkAsioDriver::askHostForReset(bool quiet) {
    // A host that resets would destroy the panel's owner under it.
    const bool accepted = mPanelWindow == nullptr && messageHost(kAsioResetRequest) == ASIOTrue;
    if (!accepted && !quiet && mCallbacks != nullptr) {
        showRestartMessage();
    }
}

int32_t ZkAsioDriver::messageHost(int32_t selector) const {
    const ASIOCallbacks* callbacks = mCallbacks;
    if (callbacks == nullptr || callbacks->asioMessage == nullptr) {
        return 0;
    }
    return callbacks->asioMessage(selector, 0, nullptr, nullptr);
}

void ZkAsioDriver::showRestartMessage() {
    ZkMessageBox().show(ZkMessageBox::Kind::Error, "You must restart the application to activate the changes.",
                        "ASIO Driver");
}
