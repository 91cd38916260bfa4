// One period's round: capture ring to host, the host's callback, host to playback ring.
//
// A host's callback may stop the stream, and the host may then destroy the driver object without waiting for this
// thread. So after every callback the thread asks whether it has been retired before it touches anything.
#include "asio/driver/wake_thread.h"
#include "asio/driver/zk_asio_driver.h"

namespace {

constexpr int32_t kMaxSwitchesPerCall = 3;
constexpr int32_t kMaxOutputReadyPolls = 100;
constexpr DWORD kOutputReadyPollMs = 1;

}  // namespace

void ZkAsioDriver::serviceBufferSwitches(uint32_t availableFrames) {
    ZkWinDevice* device = currentDevice();
    if (device == nullptr) {
        return;
    }

    // The size of the buffers that the host has, which a change of mode does not reach.
    const uint32_t period = mOutputs.buffers.frames();
    for (int32_t switches = 0; switches < kMaxSwitchesPerCall; ++switches) {
        if (availableFrames < period) {
            availableFrames = device->availableInputFrames();
        }
        if (availableFrames < period) {
            return;
        }
        bufferSwitch(*device);
        if (WakeThread::isRetired()) {
            return;
        }
        availableFrames -= period;
    }
}

void ZkAsioDriver::bufferSwitch(ZkWinDevice& device) {
    if (!mStarted || (mCallbacks == nullptr && mAlternateBufferSwitch == nullptr)) {
        return;
    }
    mTimestampFilter.advance();
    if (mPreviousOutputAwaited && !awaitOutputReady()) {
        return;
    }
    mOutputReady = false;

    const int32_t half = mCurrentHalf;
    device.pullInput(mInputs.buffers, half);
    // A host that leaves this switch untouched would otherwise cost the next one the whole wait, and its output.
    mPreviousOutputAwaited = mStartReturned.load();
    callHost(half);
    if (WakeThread::isRetired()) {
        return;
    }

    if (!mHostUsesOutputReady) {
        mOutputReady = true;
    }
    const uint32_t lead = leadAt(device.captureRate());
    if (mOutputReady) {
        device.pushOutput(mOutputs.buffers, half, lead);
    } else {
        // The output is late and lost, but its place in the ring is kept, so that the delay stays the same.
        device.pushSilence(mOutputs.buffers, lead);
    }
    mCurrentHalf = 1 - half;
}

// Gives a late host a while to finish the previous period. False if it stops instead.
bool ZkAsioDriver::awaitOutputReady() const {
    for (int32_t polls = 0; polls < kMaxOutputReadyPolls && mHostUsesOutputReady && !mOutputReady; ++polls) {
        Sleep(kOutputReadyPollMs);
        if (WakeThread::isRetired() || !mStarted) {
            return false;
        }
    }
    return true;
}

void ZkAsioDriver::callHost(int32_t half) {
    const ASIOCallbacks* callbacks = mCallbacks;
    if (callbacks != nullptr && mHostSupportsTimeInfo) {
        ASIOTime time;
        mTimestampFilter.fillAsioTime(time, mLastReportedRate);
        callbacks->bufferSwitchTimeInfo(&time, half, ASIOTrue);
    } else if (const AlternateBufferSwitch alternate = mAlternateBufferSwitch) {
        alternate(mAlternateContext, half, ASIOTrue);
    } else if (callbacks != nullptr && callbacks->bufferSwitch != nullptr) {
        callbacks->bufferSwitch(half, ASIOTrue);
    }
}

ASIOError ZkAsioDriver::outputReady() {
    // The output is open only between the start of a switch and its end.
    if (!mOutputReady && mOutputReadyProbed) {
        mHostUsesOutputReady = true;
    }
    mOutputReadyProbed = true;
    mOutputReady = true;
    return mHostUsesOutputReady ? ASE_OK : ASE_NotPresent;
}
