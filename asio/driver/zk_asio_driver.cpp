#include "asio/driver/zk_asio_driver.h"

#include <algorithm>

#include "asio/driver/exception_barrier.h"
#include "asio/driver/format_text.h"
#include "asio/driver/module.h"
#include "asio/driver/setting_names.h"
#include "shared/debug_log.h"
#include "shared/driver_name.h"
#include "shared/performance_modes.h"
#include "shared/versions.h"

namespace {

constexpr uint32_t kTimerPeriodMs = 1;

// What a host sees while there is no device.
constexpr StreamState kStateWithoutDevice = {
    .PerformanceMode = kDefaultPerformanceMode,
    .latencySum = 953,
    .BufferSize = 256,
    .blockCount = 2,
    .format = {.rate = 44100, .inChannels = 2, .inResolution = 24, .outChannels = 2, .outResolution = 24},
    .digital = {},
};

constexpr int32_t kNoAssociation = -1;

constexpr char kNoHardwareText[] = "USB hardware not found.";

uint32_t readChannelCount(const AsioRegistry& settings, const char* name, uint32_t defaultCount) {
    uint32_t count = 0;
    settings.readDword(name, count, defaultCount);
    return count <= kMaxChannels ? count : defaultCount;
}

}  // namespace

ZkAsioDriver::ZkAsioDriver(IUnknown* outer)
    : CUnknown(outer),
      mState(kStateWithoutDevice),
      mInputLatency(2 * mState.BufferSize),
      mOutputLatency(mState.BufferSize),
      mSettings(settingsKeyPath()),
      mTimestampFilter(kTimerPeriodMs) {
    debugLog("ZkAsioDriver::ZkAsioDriver\n");
    loadLastChannelCounts();
    mSettings.readString(kLastVendorValue, mLastVendor, "");
    mSettings.readString(kLastProductValue, mLastProduct, "");
    driverVersionText();
}

ZkAsioDriver::~ZkAsioDriver() {
    disposeBuffers();
}

HRESULT ZkAsioDriver::NonDelegatingQueryInterface(REFIID id, void** result) {
    if (result == nullptr || id != kDriverClassId) {
        return CUnknown::NonDelegatingQueryInterface(id, result);
    }
    *result = static_cast<IASIO*>(this);
    AddRef();
    return S_OK;
}

ASIOBool ZkAsioDriver::init(void* systemHandle) {
    const ComReference self(*this);
    mSystemHandle = systemHandle;
    return catchingAll(ASIOFalse, [this] {
        if (!mInitialised) {
            initialise();
        }
        return ASIOTrue;
    });
}

void ZkAsioDriver::initialise() {
    if (!mManager) {
        mManager = std::make_unique<ZkDeviceManager>(*this);
    }
    mManager->enumerate(ZkDeviceManager::kAllDevices, false);

    // Hosts ask for it only after something has failed.
    formatText(mErrorText.data(), mErrorText.size(), "%s", kNoHardwareText);

    if (!readDeviceState()) {
        loadLastChannelCounts();
    }
    mSettings.writeDword(kLastInputsValue, mState.format.inChannels);
    mSettings.writeDword(kLastOutputsValue, mState.format.outChannels);
    updateLatencies(false);
    mInitialised = true;
}

void ZkAsioDriver::loadLastChannelCounts() {
    mState.format.inChannels = readChannelCount(mSettings, kLastInputsValue, kStateWithoutDevice.format.inChannels);
    mState.format.outChannels = readChannelCount(mSettings, kLastOutputsValue, kStateWithoutDevice.format.outChannels);
}

// A device that does not answer leaves the copy as it is: no host could work with a rate or a buffer size of 0.
bool ZkAsioDriver::readDeviceState() {
    const ZkWinDevice* device = currentDevice();
    StreamState state;
    if (device == nullptr || !device->readStreamState(state) || !state.format.isValid()) {
        return false;
    }
    mState = state;
    return true;
}

ASIOError ZkAsioDriver::start() {
    if (mCallbacks == nullptr || mRestartNeeded) {
        return ASE_NotPresent;
    }
    // The host has let a reset request pass. Its periods would come too late for the device's lead, and it would take
    // the recording for one at its old rate.
    if (mHostBuffersUnfit) {
        showRestartMessage();
        return ASE_NotPresent;
    }
    mStarted = false;
    mStartReturned = false;
    mOutputReady = true;
    mPreviousOutputAwaited = false;
    mCurrentHalf = 0;
    resetTimestamps();
    mStarted = true;

    const ASIOError result = catchingAll(ASE_NoMemory, [this] {
        if (startDevice()) {
            return ASE_OK;
        }
        explainFailedStart();
        return ASE_HWMalfunction;
    });
    if (result != ASE_OK) {
        stop();
    }
    mStartReturned = result == ASE_OK;
    return result;
}

// The USB driver starts a device with the format that it has stored, or else with pairs of channels that it finds. On a
// device where that finds nothing, such as one that is mono both ways, it refuses every client until one asks for a
// format that fits. Of itself, this driver asks only when the host changes the rate.
void ZkAsioDriver::explainFailedStart() {
    const ZkWinDevice* device = currentDevice();
    StreamState state;
    const bool hasNoFormat = device != nullptr && device->readStreamState(state) && state.format.inChannels == 0 &&
                             state.format.outChannels == 0;
    // At another rate this driver chooses a format itself.
    const std::optional<uint32_t> other = hasNoFormat ? otherRateWithFormat(*device, state.format.rate) : std::nullopt;
    if (other) {
        formatText(mErrorText.data(), mErrorText.size(),
                   "The USB driver has found no format to start the device with. Please choose another sample rate, "
                   "such as %u Hz.",
                   *other);
    } else {
        formatText(mErrorText.data(), mErrorText.size(), "%s",
                   hasNoFormat ? "The device has no format that the ASIO driver can stream." : kNoHardwareText);
    }
}

bool ZkAsioDriver::startDevice() {
    return !mManager || mManager->startStreaming(mState);
}

ASIOError ZkAsioDriver::stop() {
    mStarted = false;
    if (mManager) {
        mManager->stopStreaming();
    }
    return ASE_OK;
}

void ZkAsioDriver::resetTimestamps() {
    // A host that has ignored a reset request goes on with the buffers it has.
    const uint32_t period = mCallbacks != nullptr ? mOutputs.buffers.frames() : mState.BufferSize;
    mTimestampFilter.reset(period, mState.format.rate, mInputLatency);
}

void ZkAsioDriver::getDriverName(char* name) {
    if (name != nullptr) {
        std::fill_n(name, kAsioNameSize, '\0');
        formatText(name, kAsioNameSize, "%s", getAsioDriverName());
    }
}

int32_t ZkAsioDriver::getDriverVersion() {
    return ZK_DRIVER_VERSION;
}

void ZkAsioDriver::getErrorMessage(char* text) {
    if (text != nullptr) {
        formatText(text, kAsioErrorMessageSize, "%s", mErrorText.data());
    }
}

ASIOError ZkAsioDriver::getClockSources(ASIOClockSource* clocks, int32_t* count) {
    if (clocks == nullptr || count == nullptr) {
        return ASE_InvalidParameter;
    }
    *clocks = {.index = 0,
               .associatedChannel = kNoAssociation,
               .associatedGroup = kNoAssociation,
               .isCurrentSource = ASIOTrue,
               .name = "Hardware"};
    *count = 1;
    return ASE_OK;
}

ASIOError ZkAsioDriver::setClockSource(int32_t reference) {
    return reference == 0 ? ASE_OK : ASE_NotPresent;
}

ASIOError ZkAsioDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) {
    if (position == nullptr || timeStamp == nullptr) {
        return ASE_InvalidParameter;
    }
    // A copy, since the news of a new rate belongs to the next buffer switch, and a host may ask from any thread.
    std::atomic<ASIOSampleRate> reportedRate = mLastReportedRate.load();
    ASIOTime time;
    mTimestampFilter.fillAsioTime(time, reportedRate);
    *position = time.timeInfo.samplePosition;
    *timeStamp = time.timeInfo.systemTime;
    return ASE_OK;
}

ASIOError ZkAsioDriver::future(int32_t selector, void* parameter) {
    const ComReference self(*this);
    switch (selector) {
    case kAsioDisableTimeCodeRead:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
        return ASE_SUCCESS;
    case kAsioSetInputMonitor:
        return setInputMonitor(static_cast<const ASIOInputMonitor*>(parameter));
    case kAsioCanInputMonitor:
        return canMonitorInput() ? ASE_SUCCESS : ASE_NotPresent;
    case kPrivateFormatSelector:
        return catchingAll(ASE_SUCCESS, [&] {
            applyPrivateFormat(static_cast<const StreamFormat*>(parameter));
            return ASE_SUCCESS;
        });
    case kPrivateRequestSelector:
        return catchingAll(ASE_NoMemory, [&] { return privateRequest(static_cast<ZkAsioPrivateRequest*>(parameter)); });
    case kAsioEnableTimeCodeRead:
    default:
        return ASE_NotPresent;
    }
}

bool ZkAsioDriver::canMonitorInput() const {
    const ZkWinDevice* device = currentDevice();
    return device != nullptr && device->hasInputMonitor();
}

ASIOError ZkAsioDriver::setInputMonitor(const ASIOInputMonitor* monitor) {
    if (monitor == nullptr || !canMonitorInput()) {
        return ASE_NotPresent;
    }
    currentDevice()->setInputMonitor(monitor->input, monitor->state == ASIOTrue);
    return ASE_SUCCESS;
}
