// The channels that the driver object offers a host, and the buffers that it hands out for them.
#include <algorithm>

#include "asio/driver/exception_barrier.h"
#include "asio/driver/format_text.h"
#include "asio/driver/zk_asio_driver.h"

namespace {

constexpr uint32_t kStereo = 2;

}  // namespace

// Hosts think in pairs, and many refuse a driver without outputs.
int32_t ZkAsioDriver::reportedChannels(bool input) const {
    const uint32_t count = input ? mState.format.inChannels : std::max(mState.format.outChannels, kStereo);
    return static_cast<int32_t>(count + count % kStereo);
}

bool ZkAsioDriver::haveSameBuffers(const StreamState& first, const StreamState& second) {
    return first.BufferSize == second.BufferSize && first.format.inChannels == second.format.inChannels &&
           first.format.outChannels == second.format.outChannels;
}

// The device may have more channels than the host's buffers: those that the host has still get through. The sample
// type is 32 bits at any resolution, so it always fits.
bool ZkAsioDriver::hostBuffersFit(const StreamState& device) const {
    return device.BufferSize == mState.BufferSize && device.format.inChannels >= mState.format.inChannels &&
           device.format.outChannels >= mState.format.outChannels;
}

ASIOError ZkAsioDriver::getChannels(int32_t* inputs, int32_t* outputs) {
    if (inputs == nullptr || outputs == nullptr) {
        return ASE_InvalidParameter;
    }
    *inputs = reportedChannels(true);
    *outputs = reportedChannels(false);
    return ASE_OK;
}

ASIOError ZkAsioDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (info == nullptr || info->channel < 0 || info->channel >= reportedChannels(info->isInput != ASIOFalse)) {
        return ASE_InvalidParameter;
    }
    const bool input = info->isInput != ASIOFalse;
    const std::vector<int32_t>& active = (input ? mInputs : mOutputs).active;
    *info = {.channel = info->channel,
             .isInput = info->isInput,
             .isActive = std::ranges::count(active, info->channel) != 0 ? ASIOTrue : ASIOFalse,
             .channelGroup = 0,
             .type = ASIOSTInt32LSB};
    formatText(info->name, sizeof(info->name), "%s %d", input ? "In" : "Out", info->channel + 1);
    return ASE_OK;
}

ASIOError ZkAsioDriver::getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) {
    if (minimum == nullptr || maximum == nullptr || preferred == nullptr || granularity == nullptr) {
        return ASE_InvalidParameter;
    }
    mOfferedBufferSize = mState.BufferSize;
    *minimum = *maximum = *preferred = static_cast<int32_t>(mState.BufferSize);
    *granularity = 0;
    return ASE_OK;
}

ASIOError ZkAsioDriver::createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                                      ASIOCallbacks* callbacks) {
    const ComReference self(*this);
    mInputs.active.clear();
    mOutputs.active.clear();
    const auto period = static_cast<uint32_t>(bufferSize);
    const bool offered = period == mState.BufferSize || (bufferSize > 0 && period == mOfferedBufferSize);
    if (!offered || callbacks == nullptr || (infos == nullptr && count > 0)) {
        return ASE_InvalidParameter;
    }

    // Buffers cannot be replaced under a running switch.
    if (mStarted) {
        stop();
    }
    const std::span requested(infos, std::max(count, 0));
    const ASIOError result = catchingAll(ASE_NoMemory, [&] { return prepareBuffers(requested, *callbacks, period); });
    if (result != ASE_OK) {
        disposeBuffers();
    }
    return result;
}

// A host may create its buffers with a size that the mode offered at another rate. The USB driver wakes it at that
// period and makes no request longer, so the host writes at the lead that the mode gives a buffer of that size, and
// never at less than the device's own.
StreamState ZkAsioDriver::stateForPeriod(const StreamState& device, uint32_t period) const {
    if (period == device.BufferSize) {
        return device;
    }
    const StreamState planned = plannedState(device.PerformanceMode, device.format.rate, period);
    StreamState state = device;
    state.BufferSize = period;
    state.blockCount = planned.blockCount;
    state.inputLatency = planned.inputLatency;
    state.outputLatency = planned.outputLatency + device.latencySum - std::min(device.latencySum, planned.latencySum);
    state.latencySum = std::max(planned.latencySum, device.latencySum);
    return state;
}

ASIOError ZkAsioDriver::prepareBuffers(std::span<ASIOBufferInfo> infos, ASIOCallbacks& callbacks, uint32_t period) {
    mState = stateForPeriod(mState, period);
    if (ZkWinDevice* device = currentDevice()) {
        device->setCurrentFormat(mState);
    }
    const StreamFormat& format = mState.format;
    mInputs.buffers.prepare(format.inChannels, reportedChannels(true), mState.BufferSize, true);
    mOutputs.buffers.prepare(format.outChannels != 0 ? format.outChannels : kStereo, reportedChannels(false),
                             mState.BufferSize, true);
    if (!std::ranges::all_of(infos, [this](ASIOBufferInfo& info) { return activateChannel(info); })) {
        return ASE_InvalidParameter;
    }

    mHostSupportsTimeInfo = false;
    mDeviceOutgrewBuffers = false;
    mHostBuffersUnfit = false;
    mCallbacks = &callbacks;
    mLastReportedRate = format.rate;
    mHostSupportsTimeInfo = messageHost(kAsioSupportsTimeInfo) != 0 && callbacks.bufferSwitchTimeInfo != nullptr;
    updateLatencies(true);
    planLeads();
    resetTimestamps();
    return ASE_OK;
}

// A channel that the device lacks is no error: it gets no buffers.
bool ZkAsioDriver::activateChannel(ASIOBufferInfo& info) {
    const bool input = info.isInput != ASIOFalse;
    Channels& channels = input ? mInputs : mOutputs;
    const int32_t reported = reportedChannels(input);
    if (info.channelNum >= reported) {
        std::ranges::fill(info.buffers, nullptr);
        return true;
    }
    if (info.channelNum < 0 || std::ssize(channels.active) >= reported) {
        return false;
    }
    channels.active.push_back(info.channelNum);
    for (uint32_t half = 0; half < std::size(info.buffers); ++half) {
        info.buffers[half] = channels.buffers.channelBuffer(half, info.channelNum, true);
    }
    return true;
}

ASIOError ZkAsioDriver::disposeBuffers() {
    mCallbacks = nullptr;
    mAlternateBufferSwitch = nullptr;
    stop();

    // Only now, since a switch that was under way may have been about to pass it on.
    mAlternateContext = nullptr;
    mInputs.active.clear();
    mOutputs.active.clear();
    return ASE_OK;
}
