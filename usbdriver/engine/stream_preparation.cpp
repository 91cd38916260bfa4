// What follows each configuration of the device, so that a stream can start at any time after it.

#include "usbdriver/descriptors/selectors.h"
#include "usbdriver/engine/device_settings.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/registry.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

constexpr DeviceId kBigEndianProducts[] = {{0x0DBA, 0x1000}, {0x0DBA, 0x3000}};

// A one-channel stream of these has its 24 bits in the order high, low, middle.
constexpr DeviceId kShuffledMonoProducts[] = {{0x0A4E, 0x4040}, {0x0A4E, 0x2040}, {0x133E, 0x6000}};

constexpr DeviceId kGroupedOutputProducts[] = {{0x0A92, 0x0021}, {0x0A92, 0x0051}};

// At high speed, the driver chooses which stereo pair feeds each of their two outputs.
constexpr DeviceId kRoutedOutputProducts[] = {{0x0644, 0x8020}, {0x0644, 0x8034}, {0x0644, 0x8035}};
constexpr uint32_t kRoutedChannels = 4;

// These want their rate as soon as they are configured, and not only when a stream starts.
constexpr DeviceId kEarlyRateProducts[] = {{0x0A4E, 0x4040}, {0x133E, 0x6000}, {0x133E, 0x0815}, {0x133E, 0x0816}};

// These get their rate by other ways, and must not get it again when a stream starts on a new configuration.
constexpr DeviceId kRateKeepingProducts[] = {{0x0A4E, 0x4040}, {0x0DBA, 0x1000}};

// The stereo input that carries noise while no digital signal is connected.
struct DigitalInputPair {
    DeviceId id;
    uint32_t firstChannel;  // Counted from 1.
    bool hasInputRouting;
    const char* message;
};

constexpr DigitalInputPair kDigitalInputPairs[] = {
    {{0x0644, 0x8020}, 3, true, "postprocessHX21_10_NoDigital\n"},
    {{0x0644, 0x8035}, 5, true, "PROD_HARLIX_HX33 no digital\n"},
    {{0x0A4A, 0xFF01}, 7, false, "Zero Input On Digital PROD_QUORVEL_ORBEL_KESTRY_VYNE_2D\n"},
    {{0x0A4A, 0xFF4D}, 9, false, "Zero Input On Digital PROD_QUORVEL_ORBEL_KESTRY_VYNE_4D\n"},
    {{0x0A4A, 0xFFDD}, 9, false, "Zero Input On Digital PROD_QUORVEL_ORBEL_KESTRY_VYNE_DX\n"},
    {{0x0644, 0x800F}, 3, false, "Zero Input On Digital PROD_HARLIX_HX21\n"},
    {{0x0644, 0x8017}, 15, false, "Zero Input On Digital HX47/HX52/HX64\n"},
    {{0x0644, 0x8030}, 15, false, "Zero Input On Digital HX47/HX52/HX64\n"},
    {{0x0644, 0x8025}, 15, false, "Zero Input On Digital HX47/HX52/HX64\n"},
};

// Each of its two codecs serves one stereo input, which is a phono input while this bit of its input selector is set.
constexpr DeviceId kPhonoProduct{0x0A4A, 0x5B01};
constexpr size_t kInputSelectorRegister = 21;
constexpr uint32_t kPhonoInputBit = 0x2;
constexpr const char* kPhonoMessages[] = {"RIAA filter channel 1+2\n", "RIAA filter channel 3+4\n"};

IsoConverter chooseRoutingEncoder(int32_t firstPairSource, int32_t secondPairSource) {
    if (firstPairSource == 0 && secondPairSource == 0) {
        return encodeIsoc24Route1212;
    }
    if (firstPairSource == 1 && secondPairSource == 0) {
        return encodeIsoc24Route3412;
    }
    if (firstPairSource == 1 && secondPairSource == 1) {
        return encodeIsoc24Route3434;
    }
    return encodeIsoc24;
}

bool isPhonoInput(const WM8776Shadow& codec) {
    return codec.loaded[kInputSelectorRegister] && (codec.values[kInputSelectorRegister] & kPhonoInputBit) != 0;
}

}  // namespace

void ZkDevice::haltForReconfiguration() {
    if (m_bStreamingStarted) {
        StreamingSuspended = true;
        stopStreaming(true, "ZkDevice::haltForReconfiguration");
    } else {
        cancelAllRequests();
    }

    mStreamPrepared = false;
    for (IsocStream* stream : isocStreams()) {
        stream->pool.initForStream(nullptr);
    }
    // A device that is configured anew may have fallen back to its own rate.
    if (!deviceId().isOneOf(kRateKeepingProducts)) {
        mRatesProgrammed = false;
    }
}

bool ZkDevice::configureStreaming(CCHAR irpStackSize) {
    mStreamState.digital.measuredRate = 0;
    readDigitalStatus();
    sendDigitalOutSelector();
    if (mbDeviceHardwareFailure) {
        return true;
    }

    loadWM8776Registers();
    disableStreamingInterfaces();
    updateSampleFormats();
    chooseIsocEncoder();
    setupInputPostProcessing();
    chooseIsocDecoder();
    if (!bindIsocPools() || !allocBulkIrps(irpStackSize)) {
        return false;
    }
    mStreamPrepared = true;

    sendConfigurationRequests();
    restoreSelectors();
    if (deviceId().isOneOf(kEarlyRateProducts) && !changeSampleRate(mStreamState.format.rate)) {
        mRateRefused = true;
    }
    if (mHidInterface != nullptr) {
        mInterruptInPipe = mHidInterface->findInterruptInEndpoint();
    }
    if (mInterruptInPipe != nullptr && mInterruptInPipe->pipeHandle != nullptr) {
        mInterruptReads.open(mInterruptInPipe->pipeHandle);
    }
    mMidiPort.prepare(irpStackSize, mHighSpeed);
    resendCPLDByte();
    applySettings();

    if (StreamingSuspended.exchange(false)) {
        resumeAudio("ZkDevice::configureStreaming");
    }
    return true;
}

void ZkDevice::updateSampleFormats() {
    const StreamFormat& format = mStreamState.format;
    mInputFormat.set(format.inChannels, format.inResolution);
    mOutputFormat.set(format.outChannels, format.outResolution);
}

void ZkDevice::chooseIsocEncoder() {
    switch (mStreamState.format.outResolution) {
    case 16:
        mIsocEncoder = deviceId().isOneOf(kGroupedOutputProducts) ? encodeIsoc16Grouped : encodeIsoc16;
        break;
    case 20:
        mIsocEncoder = encodeIsoc24;
        break;
    case 24:
        mIsocEncoder = isocEncoderFor24Bits();
        break;
    case 32:
        mIsocEncoder = encodeIsoc32;
        break;
    default:
        mIsocEncoder = nullptr;
        break;
    }
}

IsoConverter ZkDevice::isocEncoderFor24Bits() const {
    const uint32_t channels = mStreamState.format.outChannels;
    if (channels == 1 && deviceId().isOneOf(kShuffledMonoProducts)) {
        return encodeIsoc24MsbLsbMid;
    }
    if (deviceId().isOneOf(kBigEndianProducts)) {
        return encodeIsoc24BigEndian;
    }
    if (mHighSpeed && channels == kRoutedChannels && deviceId().isOneOf(kRoutedOutputProducts)) {
        return chooseRoutingEncoder(mOutputMap.route[0], mOutputMap.route[1]);
    }
    return encodeIsoc24;
}

void ZkDevice::chooseIsocDecoder() {
    switch (mStreamState.format.inResolution) {
    case 16:
        mIsocDecoder = mDeviceSpecific.mbMonoInput ? decodeIsoc16MonoToStereo : decodeIsoc16;
        break;
    case 20:
        mIsocDecoder = decodeIsoc24;
        break;
    case 24:
        mIsocDecoder = isocDecoderFor24Bits();
        break;
    case 32:
        mIsocDecoder = decodeIsoc32;
        break;
    default:
        mIsocDecoder = nullptr;
        break;
    }
}

IsoConverter ZkDevice::isocDecoderFor24Bits() const {
    if (mStreamState.format.inChannels == 1 && deviceId().isOneOf(kShuffledMonoProducts)) {
        return decodeIsoc24MsbLsbMid;
    }
    return deviceId().isOneOf(kBigEndianProducts) ? decodeIsoc24BigEndian : decodeIsoc24;
}

void ZkDevice::setupInputPostProcessing() {
    setupInputMap();
    setupPhonoFilters();
}

// Each word is written once, so that a running pass never finds the map off or a silenced input open.
void ZkDevice::setupInputMap() {
    const DigitalInputPair* pair = mHighSpeed ? findProduct(kDigitalInputPairs, deviceId()) : nullptr;
    const bool silencePair = pair != nullptr && mStreamState.digital.measuredRate == 0;

    mInputPostProcessor.channelCount = mStreamState.format.inChannels;
    if (silencePair) {
        DbgPrint("%s", pair->message);
        mInputPostProcessor.silenceOnlyPair(pair->firstChannel - 1);
    } else {
        mInputPostProcessor.resetMasks();
    }
    mInputPostProcessor.enabled = silencePair || (pair != nullptr && pair->hasInputRouting);
}

void ZkDevice::setupPhonoFilters() {
    mPhonoGate.close();
    if (!mHighSpeed || deviceId() != kPhonoProduct) {
        return;
    }

    const StreamFormat& format = mStreamState.format;
    for (size_t pair = 0; pair < mPhonoFilters.size(); ++pair) {
        PhonoFilter& filter = mPhonoFilters[pair];
        filter.run = nullptr;
        if (isPhonoInput(mWM8776Shadows[pair]) && format.inChannels >= 2 * (pair + 1)) {
            DbgPrint("%s", kPhonoMessages[pair]);
            filter.run = WyQuadPoleFilterData::createRIAA(&filter.job, format.rate, format.inChannels, true);
        }
    }
    mPhonoGate.open();
}

bool ZkDevice::bindIsocPools() {
    const bool hasInput = m_pcInPipeIsoc != nullptr && m_pcInPipeIsoc->isIsocAudioIn();
    const bool hasOutput = m_pcOutPipe != nullptr && m_pcOutPipe->isIsocAudioOut();
    return mIsocIn.pool.initForStream(hasInput ? m_pcInPipeIsoc : nullptr) &&
           mIsocOut.pool.initForStream(hasOutput ? m_pcOutPipe : nullptr) &&
           mFeedback.pool.initForStream(mFeedbackPipe) && mKeepAlive.pool.initForStream(m_pcOutPipeKeepAlive);
}

// Reads the mixer as the device has it, and then sends the values that were stored for this model.
void ZkDevice::restoreSelectors() {
    const PoolPtr<SelectorsRecord> stored = allocateZeroed<SelectorsRecord>();
    if (stored == nullptr) {
        return;
    }
    const DeviceId id = deviceId();
    setSelectorsDefaults(*mKernelDevice, id, *stored, mMixerReadings);
    mSelectors = *stored;
    deviceSelectorsLoad(*stored, kParametersKey, id.idVendor, id.idProduct);

    bool changed = false;
    bool reconfigure = false;
    if (applySelectors(*mKernelDevice, id, mSelectors, *stored, changed, reconfigure, mMixerReadings)) {
        mSelectors = *stored;
    }
    mSelectorsAreBuilt = true;
}
