// The driver object's sample rate, and the latencies that depend on it.
#include <algorithm>
#include <limits>

#include "asio/driver/exception_barrier.h"
#include "asio/driver/zk_asio_driver.h"
#include "shared/debug_log.h"
#include "shared/device_specific.h"
#include "shared/performance_modes.h"

namespace {

constexpr uint32_t kRateWithoutDevice = 44100;

// It describes these rates, but cannot run at them.
constexpr DeviceId kOverstatingProduct = {0x1654, 0x0104};
constexpr uint32_t kOverstatedRates[] = {32000, 88200};

// In this mode the buffer size depends on the rate.
constexpr uint32_t kFastestPerformanceMode = 1;

// Without a device the figures are those of a stereo one.
constexpr uint32_t kChannelsWithoutDevice = 2;

// What is no rate at all becomes 0, which no device supports.
uint32_t toHertz(ASIOSampleRate rate) {
    return rate >= 0 && rate <= std::numeric_limits<int32_t>::max() ? static_cast<uint32_t>(rate) : 0;
}

}  // namespace

ASIOError ZkAsioDriver::canSampleRate(ASIOSampleRate rate) {
    const uint32_t hertz = toHertz(rate);
    const ZkWinDevice* device = currentDevice();
    if (device == nullptr) {
        return mManager && hertz == kRateWithoutDevice ? ASE_OK : ASE_NoClock;
    }
    const bool overstated =
        device->deviceId() == kOverstatingProduct && std::ranges::count(kOverstatedRates, hertz) > 0;
    return device->supportsRate(hertz) && !overstated ? ASE_OK : ASE_NoClock;
}

ASIOError ZkAsioDriver::getSampleRate(ASIOSampleRate* rate) {
    if (rate == nullptr) {
        return ASE_InvalidParameter;
    }
    *rate = mState.format.rate;
    return ASE_OK;
}

ASIOError ZkAsioDriver::setSampleRate(ASIOSampleRate rate) {
    const ComReference self(*this);
    const uint32_t hertz = toHertz(rate);
    debugLog("ZkAsioDriver::setSampleRate :%d\n", hertz);
    if (canSampleRate(rate) != ASE_OK) {
        return ASE_NoClock;
    }
    if (!runsAt(hertz)) {
        ZkWinDevice* device = currentDevice();
        const ASIOError result =
            device != nullptr ? catchingAll(ASE_NoMemory, [&] { return changeRate(*device, hertz); }) : ASE_NoClock;
        if (result != ASE_OK) {
            return result;
        }
    }
    debugLog("EXIT ZkAsioDriver::setSampleRate\n");
    return ASE_OK;
}

// Our copy alone cannot tell: while we do not stream, another client may change the rate unnoticed.
bool ZkAsioDriver::runsAt(uint32_t rate) const {
    const ZkWinDevice* device = currentDevice();
    StreamState actual;
    return mState.format.rate == rate &&
           (device == nullptr || (device->readStreamState(actual) && actual.format.rate == rate));
}

std::optional<uint32_t> ZkAsioDriver::otherRateWithFormat(const ZkWinDevice& device, uint32_t rate) {
    for (const uint32_t other : kSampleRates) {
        StreamFormat format;
        bool formatChanged = false;
        if (other != rate && canSampleRate(other) == ASE_OK &&
            device.chooseStreamFormat(other, formatChanged, format, mSettings)) {
            return other;
        }
    }
    return std::nullopt;
}

ASIOError ZkAsioDriver::changeRate(ZkWinDevice& device, uint32_t rate) {
    StreamFormat format;
    bool formatChanged = false;
    if (!device.chooseStreamFormat(rate, formatChanged, format, mSettings)) {
        return ASE_NoClock;
    }

    const StreamState before = mState;
    const bool wasStarted = mStarted;
    stop();
    device.writeStreamFormat(format, mSettings, mState);
    readDeviceState();
    resetTimestamps();
    const ASIOError result = runsAt(rate) ? ASE_OK : ASE_NoClock;

    // The host hears from us only now that we are done with the device, which may leave while it reacts.
    const bool restartWanted =
        !haveSameBuffers(before, mState) || mManager->getPerformanceMode() == kFastestPerformanceMode;
    updateLatencies(true);
    // A host without buffers has only read a size, and may still create its buffers with that.
    if (restartWanted && mCallbacks != nullptr) {
        mRestartNeeded = true;
        askHostForReset(false);
    } else if (wasStarted && start() == ASE_HWMalfunction && result == ASE_OK) {
        return ASE_HWMalfunction;
    }
    return result;
}

ASIOError ZkAsioDriver::getLatencies(int32_t* input, int32_t* output) {
    if (input == nullptr || output == nullptr) {
        return ASE_InvalidParameter;
    }
    *input = static_cast<int32_t>(mInputLatency);
    *output = static_cast<int32_t>(mOutputLatency);
    return ASE_OK;
}

uint32_t ZkAsioDriver::computeLatencies(uint32_t mode, uint32_t rate, uint32_t& inputLatency, uint32_t& outputLatency,
                                        uint32_t& bufferSize) const {
    const StreamState state = plannedState(mode, rate);
    inputLatency = state.inputLatency;
    outputLatency = state.outputLatency;
    bufferSize = state.BufferSize;
    return bufferSize;
}

StreamState ZkAsioDriver::plannedState(uint32_t mode, uint32_t rate, uint32_t period) const {
    DeviceSpecific profile;
    StreamState state;
    state.format.inChannels = kChannelsWithoutDevice;
    state.format.outChannels = kChannelsWithoutDevice;
    if (const ZkWinDevice* device = currentDevice()) {
        profile.initDevSpec(device->deviceId().idVendor, device->deviceId().idProduct);
        if (device->isHighSpeed()) {
            profile.setHighSpeed();
        }
        // A device that streams both ways may need a larger buffer than the mode's.
        if (StreamState current; device->readStreamState(current)) {
            state.format.inChannels = current.format.inChannels;
            state.format.outChannels = current.format.outChannels;
        }
    }
    state.PerformanceMode = mode;
    state.format.rate = rate;
    if (period != 0) {
        computeStreamBuffersForPeriod(state, profile, period);
    } else {
        computeStreamBuffers(state, profile);
    }
    return state;
}

void ZkAsioDriver::planLeads() {
    const uint32_t period = mOutputs.buffers.frames();
    for (size_t index = 0; index < kSampleRates.size(); ++index) {
        const StreamState planned = plannedState(mState.PerformanceMode, kSampleRates[index]);
        mLeadsByRate[index] = planned.BufferSize == period ? planned.latencySum : 0;
    }
}

uint32_t ZkAsioDriver::leadAt(uint32_t rate) const {
    const uint32_t known = mState.latencySum;
    if (rate == mState.format.rate) {
        return known;
    }
    const auto* const entry = std::ranges::find(kSampleRates, rate);
    const uint32_t planned =
        entry != kSampleRates.end() ? mLeadsByRate[static_cast<size_t>(entry - kSampleRates.begin())].load() : 0;
    return planned != 0 ? planned : known;
}

bool ZkAsioDriver::updateLatencies(bool notify) {
    const ZkWinDevice* device = currentDevice();
    StreamState state;
    if (device == nullptr || !device->readStreamState(state)) {
        return false;
    }
    if (mCallbacks != nullptr) {
        state = stateForPeriod(state, mState.BufferSize);
    }
    const bool changed = state.inputLatency != mInputLatency || state.outputLatency != mOutputLatency;
    mInputLatency = state.inputLatency;
    mOutputLatency = state.outputLatency;
    if (notify && changed && mCallbacks != nullptr && messageHost(kAsioLatenciesChanged) == 0) {
        askHostForReset(false);
        return true;
    }
    return false;
}
