#include "asio/driver/private_requests.h"

#include "asio/driver/setting_names.h"
#include "asio/driver/zk_asio_driver.h"
#include "shared/performance_modes.h"

namespace {

ASIOError describe(const ZkWinDevice* device, ZkAsioDeviceRecord& record, ASIOError withoutDevice) {
    record = {};
    if (device == nullptr) {
        return withoutDevice;
    }
    device->describe(record);
    return ASE_SUCCESS;
}

}  // namespace

void ZkAsioDriver::applyPrivateFormat(const StreamFormat* format) {
    ZkWinDevice* device = currentDevice();
    if (format != nullptr && device != nullptr) {
        restartWithFormat(*device, *format);
        askHostForReset(false);
    }
}

// Some types answer success as ASE_SUCCESS and some as ASE_OK; the clients expect just that.
ASIOError ZkAsioDriver::privateRequest(ZkAsioPrivateRequest* request) {
    if (request == nullptr || request->size != sizeof(*request)) {
        return ASE_InvalidParameter;
    }
    switch (request->type) {
    case PrivateRequestType::CountDevices:
        request->result = mManager ? mManager->deviceCount() : 0;
        return ASE_SUCCESS;
    case PrivateRequestType::DescribeDevice:
        return mManager ? describe(mManager->deviceAt(request->argument), request->device, ASE_InvalidParameter)
                        : describe(nullptr, request->device, ASE_SUCCESS);
    case PrivateRequestType::DescribeCurrentDevice:
        return describe(currentDevice(), request->device, ASE_NotPresent);
    case PrivateRequestType::SelectDevice:
        request->result = selectDeviceByInstance(request->argument);
        return request->result == ASE_OK ? ASE_SUCCESS : request->result;
    case PrivateRequestType::SetBufferSwitch:
        setAlternateBufferSwitch(request->bufferSwitch, request->context);
        request->result = 0;
        return ASE_OK;
    case PrivateRequestType::ReadInterruptByte:
        request->result =
            currentDevice() != nullptr ? currentDevice()->readInterruptByte(&request->interruptByte) : ASE_NotPresent;
        return request->result;
    case PrivateRequestType::CountPerformanceModes:
        request->result = kPerformanceModeCount;
        return ASE_OK;
    case PrivateRequestType::GetBufferSizeOfMode:
        return getBufferSizeOfMode(request->argument, request->result);
    case PrivateRequestType::SetPerformanceMode:
        return changePerformanceMode(request->argument);
    case PrivateRequestType::GetLatencySum:
        request->result = mState.latencySum;
        return ASE_OK;
    case PrivateRequestType::SetLatencySum:
        mState.latencySum = request->argument;
        return ASE_OK;
    }
    return ASE_InvalidParameter;
}

void ZkAsioDriver::setAlternateBufferSwitch(AlternateBufferSwitch function, void* context) {
    // A switch that is about to call the function being removed still needs its context.
    if (function != nullptr) {
        mAlternateContext = context;
    }
    mAlternateBufferSwitch = function;
}

ASIOError ZkAsioDriver::selectDeviceByInstance(uint32_t instance) {
    if (mStarted) {
        return ASE_InvalidMode;
    }
    if (!mManager) {
        return ASE_NotPresent;
    }
    ZkWinDevice* device = mManager->deviceByInstance(instance);
    if (device == nullptr) {
        return ASE_InvalidParameter;
    }
    return mManager->selectDevice(device, true) ? ASE_OK : ASE_HWMalfunction;
}

ASIOError ZkAsioDriver::getBufferSizeOfMode(uint32_t mode, int32_t& frames) const {
    if (!isPerformanceMode(mode)) {
        return ASE_InvalidParameter;
    }
    uint32_t inputLatency = 0;
    uint32_t outputLatency = 0;
    uint32_t bufferSize = 0;
    frames = computeLatencies(mode, mState.format.rate, inputLatency, outputLatency, bufferSize);
    return ASE_OK;
}

ASIOError ZkAsioDriver::changePerformanceMode(uint32_t mode) {
    if (!isPerformanceMode(mode)) {
        return ASE_InvalidParameter;
    }
    if (!mManager) {
        return ASE_NotPresent;
    }
    if (mode == mManager->getPerformanceMode()) {
        return ASE_OK;
    }
    const bool inUse = mStarted || !mInputs.active.empty() || !mOutputs.active.empty();
    if (inUse) {
        stopForRestart();
    }
    mManager->setPerformanceMode(mode);
    updateLatencies(false);
    mSettings.writeDword(kPerformanceModeValue, mManager->getPerformanceMode());
    if (inUse) {
        askHostForReset(false);
    } else {
        // The host has yet to make its buffers, and must be offered the new mode's size.
        readDeviceState();
    }
    return ASE_OK;
}
