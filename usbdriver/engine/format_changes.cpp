// Changes of the rate and of the whole format, each by the gentlest way that the product allows.

#include <algorithm>

#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// These take a new format only after their port has been reset.
constexpr DeviceId kPortResetProducts[] = {{0x1210, 0x0002}, {0x0763, 0x2001}, {0x0A92, 0x0061}, {0x0DBA, 0x1000},
                                           {0x0A4E, 0x4040}, {0x133E, 0x6000}, {0x133E, 0x0815}, {0x133E, 0x0816},
                                           {0x041E, 0x3040}, {0x1654, 0x0104}};
constexpr DeviceId kUnconfigureBeforeResetProduct{0x1654, 0x0104};

// These change their rate without being configured again.
constexpr DeviceId kRateInPlaceProducts[] = {{0x0499, 0x1004}, {0x0499, 0x100A}, {0x0499, 0x100B},
                                             {0x0CCD, 0x0014}, {0x1235, 0x0001}, {0x1235, 0x0002}};

struct RateValue {
    uint32_t rate;
    uint8_t value;
};

// A millisecond's frames, with room for a device whose clock runs fast.
constexpr RateValue kFramesPerPacket[] = {{32000, 34}, {44100, 46},   {48000, 50},   {64000, 66},  {88200, 90},
                                          {96000, 98}, {128000, 132}, {176400, 180}, {192000, 196}};

constexpr RateValue kRateHandshakes[] = {{32000, 0xC2}, {44100, 0xC1}, {48000, 0xC0}};

// 0 for a rate that the table lacks.
uint8_t valueForRate(std::span<const RateValue> table, uint32_t rate) {
    const auto row = std::ranges::find(table, rate, &RateValue::rate);
    return row != table.end() ? row->value : 0;
}

bool hasUsableResolutions(const StreamFormat& format) {
    return (format.inChannels == 0 || bytesPerSample(format.inResolution) != 0) &&
           (format.outChannels == 0 || bytesPerSample(format.outResolution) != 0);
}

// The resolution of a direction without channels means nothing, and is replaced by the one given.
void setUnusedResolutions(StreamFormat& format, uint32_t inResolution, uint32_t outResolution) {
    if (format.inChannels == 0) {
        format.inResolution = inResolution;
    }
    if (format.outChannels == 0) {
        format.outResolution = outResolution;
    }
}

bool differsInRateOnly(StreamFormat format, const StreamFormat& other) {
    format.rate = other.rate;
    return format == other;
}

// Holds the MIDI class driver's transfers back while the device loses its pipes and gets new ones.
class MidiChildSuspension {
public:
    explicit MidiChildSuspension(const ZkKernelDevice& device) : mDevice(device) { mDevice.suspendMidiChild(); }
    MidiChildSuspension(const MidiChildSuspension&) = delete;
    MidiChildSuspension& operator=(const MidiChildSuspension&) = delete;
    ~MidiChildSuspension() { mDevice.resumeMidiChild(); }

private:
    const ZkKernelDevice& mDevice;
};

}  // namespace

NTSTATUS ZkDevice::setChannels(StreamFormat requested) {
    // A configuration that the device lacks would cost its port a reset, and every stream on it, only to fall back to
    // the first.
    if (!requested.isValid() || !hasUsableResolutions(requested) ||
        getConfiguration(requested.configuration) == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const StreamFormat current = mStreamState.format;
    // Another configuration may have what this one lacks, and a client may ask for a format that the search from the
    // stored one passed over, such as one of a single channel.
    if (mNoFormatFits && requested.configuration == current.configuration && !findsFormatFrom(requested)) {
        DbgPrint("ZkDevice::setChannels refused: no format of the device fits either direction\n");
        return kNoFormatFitsStatus;
    }
    setUnusedResolutions(requested, current.inResolution, current.outResolution);
    if (hasClockStatus() && !hasNoDigitalInput() && mStreamState.digital.measuredRate != 0) {
        requested.rate = mStreamState.digital.measuredRate;
    }
    if (requested == current) {
        return STATUS_SUCCESS;
    }
    if (!offersRate(requested)) {
        DbgPrint("ZkDevice::setChannels refused: no setting offers %u Hz\n", requested.rate);
        return STATUS_INVALID_PARAMETER;
    }
    const bool onlyRateChanges = differsInRateOnly(requested, current);
    setUnusedResolutions(requested, requested.outResolution, requested.inResolution);

    // Marked as suspended, a running stream starts again when the device has been configured.
    const bool wasStreaming = m_bStreamingStarted;
    if (wasStreaming) {
        StreamingSuspended = true;
    }
    stopStreaming(true, "ZkDevice::setChannels");
    // The client has had its say on every direction, also on one that the device could not serve.
    mUnservedInput = false;
    mUnservedOutput = false;
    mNoFormatFits = false;

    const bool resets = requested.configuration != current.configuration || deviceId().isOneOf(kPortResetProducts);
    if (!resets && onlyRateChanges && deviceId().isOneOf(kRateInPlaceProducts)) {
        mStreamState.format = requested;
        mStreamState.format.rate = current.rate;
        return changeRateInPlace(requested.rate);
    }
    const NTSTATUS status = reconfigureFor(requested, current.configuration);
    if (!mRateRefused) {
        return status;
    }
    // The device and the clients that stream on go back to the format that they had.
    DbgPrint("The format change is undone\n");
    StreamingSuspended = wasStreaming;
    reconfigureFor(current, requested.configuration);
    // A device that now refuses the old rate too leaves them without a stream.
    if (mRateRefused && wasStreaming && !m_bStreamingStarted) {
        DbgPrint("ZkDevice::setChannels the stream has not started again\n");
        mKernelDevice->onStreamNotResumed();
    }
    return STATUS_IO_DEVICE_ERROR;
}

// A stream that ran starts again at the end, and only then is the rate sent: the device may refuse it. A device without
// a stream is asked all the same, or a rate that it will not take would be kept as the format, and every start from
// then on would fail on it.
NTSTATUS ZkDevice::reconfigureFor(const StreamFormat& format, uint32_t previousConfiguration) {
    mStreamState.format = format;
    saveUserSettings();
    mRateRefused = false;
    mChangingFormat = true;
    const bool resumes = StreamingSuspended;
    const bool resets = format.configuration != previousConfiguration || deviceId().isOneOf(kPortResetProducts);
    const NTSTATUS status = resets ? resetForNewFormat() : restartForNewFormat();
    if (NT_SUCCESS(status) && !resumes && mStreamPrepared && !mRateRefused && !mRatesProgrammed) {
        programRates();
    }
    mChangingFormat = false;
    return status;
}

// Nothing is configured again here, so this is where the clients hear of the change and a stream that ran goes on.
NTSTATUS ZkDevice::changeRateInPlace(uint32_t rate) {
    const bool changed = changeSampleRate(rate);
    if (changed) {
        saveUserSettings();
    }
    applySettings();
    // Nothing is undone here, so the clients that stream on hear of a stream that does not start again.
    if (StreamingSuspended.exchange(false) && !NT_SUCCESS(resumeAudio("ZkDevice::changeRateInPlace"))) {
        return STATUS_IO_DEVICE_ERROR;
    }
    return changed ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
}

NTSTATUS ZkDevice::resetForNewFormat() {
    const MidiChildSuspension suspension(*mKernelDevice);
    if (deviceId() == kUnconfigureBeforeResetProduct) {
        mKernelDevice->unconfigureDevice();
    }
    return mKernelDevice->resetPortAndReconfigure();
}

NTSTATUS ZkDevice::restartForNewFormat() {
    DbgPrint("------------ CALLING RESTART DEVICE\n");
    const MidiChildSuspension suspension(*mKernelDevice);
    return mKernelDevice->restartDevice();
}

bool ZkDevice::changeSampleRate(uint32_t rate) {
    const uint32_t rateInForce = mStreamState.format.rate;
    if (!setIsocPacketSizes(rate)) {
        setIsocPacketSizes(rateInForce);
        return false;
    }
    announceRate(rate);
    const bool inputTaken = sendInputRate(rate);
    if (inputTaken && sendOutputRate(rate)) {
        mStreamState.format.rate = rate;
        updateFramePattern();
        return true;
    }

    // A direction that took the new rate is given back the old one, so that both run at one rate.
    DbgPrint("The device has not taken %d Hz\n", rate);
    setIsocPacketSizes(rateInForce);
    if (rate != rateInForce) {
        announceRate(rateInForce);
        if (inputTaken) {
            sendInputRate(rateInForce);
        }
    }
    return false;
}

void ZkDevice::announceRate(uint32_t rate) {
    if (const uint8_t message = valueForRate(kRateHandshakes, rate)) {
        vendorHandshake(message);
    }
}

bool ZkDevice::setIsocPacketSizes(uint32_t rate) {
    const bool inputSized = setIsocPacketSize(m_pcInPipeIsoc, rate);
    const bool outputSized = setIsocPacketSize(m_pcOutPipe, rate);
    return inputSized && outputSized;
}

bool ZkDevice::setIsocPacketSize(UsbEndpointRecord* pipe, uint32_t rate) {
    if (pipe == nullptr || pipe->maxPacketsOnly) {
        return true;
    }
    AltSettingSummary setting;
    pipe->setting->summarizeAltSetting(setting, deviceId());
    const uint32_t frames = valueForRate(kFramesPerPacket, rate != 0 ? rate : mStreamState.format.rate);
    const uint32_t bytes = frames * bytesPerSample(setting.format.bitResolution) * setting.format.channelCount;

    const bool sized = ZkKernelDevice::setPipePacketSize(pipe, std::min<uint32_t>(bytes, pipe->maxPacketSize));
    ZkKernelDevice::onPipePacketSizeChanged(pipe);
    return sized;
}

void ZkDevice::updateFramePattern() {
    const StreamFormat& format = mStreamState.format;
    const uint32_t inChannelsOnWire = mDeviceSpecific.mbMonoInput && format.inChannels == 2 ? 1 : format.inChannels;
    mFramePattern.InitFramePattern(format.rate, bytesPerSample(format.inResolution), inChannelsOnWire,
                                   bytesPerSample(format.outResolution), format.outChannels, mHighSpeed, deviceId());
    mClassFeedback.start(format.rate, mHighSpeed);
}
