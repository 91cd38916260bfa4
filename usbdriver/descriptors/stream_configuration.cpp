// Which interfaces and alternate settings carry the stored format, and what to fall back to when none do.
#include <algorithm>
#include <utility>

#include "shared/vendor_interfaces.h"
#include "usbdriver/descriptors/display_names.h"
#include "usbdriver/engine/device_settings.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/registry.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

constexpr DeviceId kFixedFormatProduct{0x0A92, 0x0111};

// The real MIDI interface of these lies before the one that says so, and four inputs have an interface of their own.
constexpr DeviceId kShiftedInterfaceProducts[] = {{0x1210, 0x0001}, {0x1210, 0x0002}};
constexpr uint8_t kFourInputInterface = 10;

// Like the bulk products, these have their MIDI endpoints in the output's setting.
constexpr DeviceId kMidiInOutputProducts[] = {{0x0644, 0x800E}, {0x0644, 0x8021}, {0x0644, 0x800F}, {0x0644, 0x8020},
                                              {0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8034}, {0x0644, 0x8035},
                                              {0x0644, 0x8025}, {0x15E4, 0x0079}, {0x15E4, 0x0071}, {0x15E4, 0x0075},
                                              {0x15E4, 0x0074}, {0x15E4, 0x0078}, {0x15E4, 0x0040}, {0x1210, 0x001A},
                                              {0x1210, 0x0018}, {0x1210, 0x0019}, {0x0A4A, 0x5B01}, {0x0562, 0x03EB}};

// The input setting of these also carries the feedback, so it is selected even when they have no inputs.
constexpr DeviceId kAlwaysInputProducts[] = {{0x15E4, 0x0070}, {0x15E4, 0x0079}, {0x15E4, 0x0071}, {0x15E4, 0x0075},
                                             {0x15E4, 0x0074}, {0x15E4, 0x0078}, {0x15E4, 0x0040}};

struct ProductFormat {
    DeviceId id;
    uint8_t inputs;
    uint8_t outputs;
    uint32_t rate = 44100;
};

// The format that a bulk product runs best. Its channel counts are also where the last search starts.
constexpr ProductFormat kOwnFormats[] = {
    {{0x0A92, 0x0111}, 16, 8}, {{0x0A4A, 0xDA01}, 16, 16},        {{0x0A4A, 0xFFDB}, 8, 8},
    {{0x0A4A, 0xFF01}, 8, 10}, {{0x0A4A, 0xFF4D}, 10, 10},        {{0x0A4A, 0xFFDD}, 10, 10},
    {{0x1ACC, 0x0102}, 4, 4},  {{0x0A4A, 0xAFFE}, 4, 4},          {{0x1ACC, 0x0103}, 6, 6},
    {{0x0A4A, 0x0003}, 16, 8}, {{0x0A4A, 0xD064}, 16, 16, 96000}, {{0x200C, 0x1005}, 4, 4, 96000},
    {{0x200C, 0x1006}, 6, 6},  {{0x200C, 0x1009}, 6, 4},          {{0x200C, 0x1019}, 6, 4},
    {{0x200C, 0x100A}, 2, 10}, {{0x0A4A, 0xCF00}, 16, 8}};

constexpr ProductFormat kOwn16BitFormat = {{0x0A92, 0x0081}, 2, 4, 96000};
constexpr ProductFormat kWidestUsualFormat = {{}, 8, 8};

// These always stream all their channels at 24 bits: the counts below at high speed, stereo at full speed.
constexpr ProductFormat kFixedChannelCounts[] = {
    {{0x0644, 0x800E}, 2, 2},  {{0x0644, 0x8021}, 2, 2},  {{0x0644, 0x800F}, 4, 4},  {{0x0644, 0x8020}, 4, 4},
    {{0x15E4, 0x0070}, 4, 4},  {{0x15E4, 0x0079}, 2, 4},  {{0x15E4, 0x0071}, 2, 4},  {{0x15E4, 0x0075}, 2, 4},
    {{0x15E4, 0x0074}, 4, 4},  {{0x15E4, 0x0078}, 4, 4},  {{0x15E4, 0x0040}, 4, 4},  {{0x0562, 0x03EB}, 4, 4},
    {{0x0A4A, 0x5B01}, 6, 4},  {{0x0644, 0x8035}, 6, 4},  {{0x1210, 0x001A}, 2, 2},  {{0x1210, 0x0018}, 6, 4},
    {{0x1210, 0x0019}, 10, 4}, {{0x0644, 0x8017}, 16, 4}, {{0x0644, 0x8030}, 16, 4}, {{0x0644, 0x8025}, 16, 4},
    {{0x0644, 0x801E}, 16, 2}, {{0x0644, 0x8034}, 2, 4}};

constexpr uint32_t kFallbackRates[] = {44100, 48000, 32000, 88200, 96000};
constexpr uint32_t kFallbackResolutions[] = {16, 20, 24, 32};

void setFormat(StreamFormat& format, uint32_t rate, uint32_t inputs, uint32_t outputs, uint32_t bits) {
    format = {rate, inputs, bits, outputs, bits, format.configuration};
}

// The stored format as far as the product allows it.
StreamFormat bindToProduct(StreamFormat format, const DeviceSpecific& profile) {
    const bool highSpeed = profile.mbHighSpeed;
    if (const ProductFormat* own = findProduct(kOwnFormats, profile.deviceId()); own != nullptr && highSpeed) {
        format.inChannels = format.inChannels != 0 ? format.inChannels : own->inputs;
        format.outChannels = format.outChannels != 0 ? format.outChannels : own->outputs;
    }
    if (const ProductFormat* fixed = findProduct(kFixedChannelCounts, profile.deviceId())) {
        setFormat(format, format.rate, highSpeed ? fixed->inputs : 2, highSpeed ? fixed->outputs : 2, 24);
    }
    if (profile.getInChannels() > 0 || profile.getOutChannels() > 0) {
        setFormat(format, format.rate, profile.getInChannels(), profile.getOutChannels(), 24);
    }
    return format;
}

UsbInterfaceRecord* findMidiInterface(const UsbConfigurationRecord& configuration, const DeviceSpecific& profile) {
    const DeviceId id = profile.deviceId();
    if (isVendorRequestProduct(id) && !hasMidiPort(id)) {
        return nullptr;
    }
    UsbInterfaceRecord* midi = configuration.findMidiStreamingInterface();
    if (midi != nullptr && id.isOneOf(kShiftedInterfaceProducts)) {
        midi = configuration.findInterface(midi->bInterfaceNumber - 1);
    }
    if (midi == nullptr) {
        midi = configuration.findVendorSpecificInterface();
    }
    if (midi == nullptr && (profile.isBulkProtocolProduct() || id.isOneOf(kMidiInOutputProducts))) {
        midi = configuration.findSetting(kVendorOutputInterface, kVendorStreamSetting);
    }
    return midi;
}

}  // namespace

void ZkDevice::initDeviceSpecific(ByteReader& deviceDescriptor) {
    mDeviceDescriptor.parse(deviceDescriptor);
    const DeviceId id = deviceId();

    // The profile outlives a restart, so that the wait after the first configuration is not repeated. It is made again
    // only if the earlier start could not read the descriptor.
    if (mFirstConfiguration || mDeviceSpecific.deviceId() == DeviceId()) {
        DbgPrint("mDeviceSpecific.initDevSpec %04X %04X %d\n", id.idVendor, id.idProduct, mHighSpeed);
        mDeviceSpecific.initDevSpec(id.idVendor, id.idProduct);
    }
    deviceSettingsInit(mStreamState, mSelectors, mDeviceSpecific, mInputPostProcessor, mOutputMap);
    mSettingsAreFallback = false;
    // Until the next stream preparation the mixer record is empty, and must not be saved should the device go.
    mSelectorsAreBuilt = false;
    // An installation begins with the defaults. A restart has to load, since that is how a new format reaches it.
    if (!mDriverSetupWasActive || !mFirstConfiguration) {
        deviceSettingsLoad(mStreamState, kParametersKey, mDeviceSpecific, mInputPostProcessor, mOutputMap);
    }
    mFixedFormatCount = 0;
    mFirstConfiguration = false;
}

bool ZkDevice::addFixedFormat(const FixedFormat& format) {
    if (mFixedFormatCount == mFixedFormats.size()) {
        return false;
    }
    mFixedFormats[mFixedFormatCount++] = format;
    return true;
}

bool ZkDevice::initFixedFormats() {
    mFixedFormatCount = 0;
    if (deviceId() == kFixedFormatProduct && mHighSpeed) {
        for (const uint32_t inputs : {16, 18}) {
            for (const uint32_t rate : {44100, 48000, 88200, 96000}) {
                addFixedFormat({rate, inputs, 24, 8, 24});
            }
        }
    } else if (deviceId() == kFixedFormatProduct) {
        addFixedFormat({44100, 2, 24, 2, 24});
        addFixedFormat({48000, 2, 24, 2, 24});
    }
    fillDisplayNames(mVendorName, mProductName, deviceId());

    if (mDescriptionTable == nullptr) {
        return false;
    }
    buildDescriptionTable(*mDescriptionTable);
    return true;
}

bool ZkDevice::selectStreamingInterfaces() {
    StreamFormat& format = mStreamState.format;
    if (getConfiguration(format.configuration) == nullptr) {
        format.configuration = 0;
    }
    const UsbConfigurationRecord* configuration = getConfiguration(format.configuration);
    if (configuration == nullptr) {
        return false;
    }

    chooseInterfaces(*configuration);
    mStoredFormat = format;
    UsbInterfaceRecord* input = nullptr;
    UsbInterfaceRecord* output = nullptr;
    format = chooseFormat(input, output);
    if (deviceId().isOneOf(kAlwaysInputProducts)) {
        input = configuration->findSetting(kVendorInputInterface, kVendorStreamSetting);
    }
    mInputInterface = input;
    mOutputInterface = output;

    mMidiPort.open(mKernelDevice->m_pLowerDriver);
    if (isBulkProtocolProduct() && output != nullptr) {
        m_pcOutPipeKeepAlive = output->findIsocOutEndpointBySize(kKeepAlivePacketSize, kKeepAlivePacketSize);
        DbgPrint("m_pcOutPipeKeepAlive is %p\n", m_pcOutPipeKeepAlive);
    }
    return true;
}

// Leaves the top records of the streaming interfaces in mInputInterface and mOutputInterface.
void ZkDevice::chooseInterfaces(const UsbConfigurationRecord& configuration) {
    mMidiInterface = findMidiInterface(configuration, mDeviceSpecific);
    mControlInterface = configuration.findAudioControlInterface();
    mHidInterface = configuration.findHidInterface();
    findStreamingInterfaces(configuration, mStreamState.format.inChannels, mInputInterface, mOutputInterface);
}

// The top records of the interfaces that a format with this many inputs streams through.
void ZkDevice::findStreamingInterfaces(const UsbConfigurationRecord& configuration, uint32_t inChannels,
                                       UsbInterfaceRecord*& input, UsbInterfaceRecord*& output) const {
    input = nullptr;
    output = nullptr;
    if (deviceId().isOneOf(kShiftedInterfaceProducts) && inChannels == 4) {
        input = configuration.findInterface(kFourInputInterface);
    } else if (isBulkProtocolProduct() || isIsocProtocolProduct()) {
        output = configuration.findInterface(kVendorOutputInterface);
        input = configuration.findInterface(kVendorInputInterface);
    }
    input = input != nullptr ? input : configuration.findAudioInputInterface();
    output = output != nullptr ? output : configuration.findAudioOutputInterface();
}

// Whether a direction that the format streams has a setting at its rate, in any channels and resolution. At a rate
// that none has, the search would fall back to another rate, which the client would not know it streams at. Channels
// and resolutions that the device lacks are the search's to replace.
bool ZkDevice::offersRate(const StreamFormat& requested) const {
    const UsbConfigurationRecord* configuration = getConfiguration(requested.configuration);
    if (configuration == nullptr) {
        return false;
    }
    const StreamFormat format = bindToProduct(requested, mDeviceSpecific);
    UsbInterfaceRecord* input = nullptr;
    UsbInterfaceRecord* output = nullptr;
    findStreamingInterfaces(*configuration, format.inChannels, input, output);
    const bool streamsInput = input != nullptr && format.inChannels > 0;
    const bool streamsOutput = output != nullptr && format.outChannels > 0;
    return (!streamsInput && !streamsOutput) || (streamsInput && input->offersRate(format.rate, deviceId())) ||
           (streamsOutput && output->offersRate(format.rate, deviceId()));
}

// A direction that no format fits has no channels, and is left out of the search. So it costs the other direction
// neither its format nor its rate, and what is stored for it stays, for a device or a port that can serve it.
StreamFormat ZkDevice::chooseFormat(UsbInterfaceRecord*& input, UsbInterfaceRecord*& output) {
    mUnservedInput = false;
    mUnservedOutput = false;
    mNoFormatFits = false;
    const StreamFormat wanted = bindToProduct(mStreamState.format, mDeviceSpecific);
    StreamFormat format = wanted;
    bool found = searchFormat(input, output, format);
    const auto isLost = [&](const UsbInterfaceRecord* streaming, uint32_t wantedChannels, uint32_t channels) {
        return streaming != nullptr && wantedChannels > 0 && (!found || channels == 0);
    };
    const bool inputIsLost = isLost(mInputInterface, wanted.inChannels, format.inChannels);
    const bool outputIsLost = isLost(mOutputInterface, wanted.outChannels, format.outChannels);
    if (inputIsLost || outputIsLost) {
        mUnservedInput = inputIsLost && !fitsAlone(mOutputInterface, wanted);
        mUnservedOutput = outputIsLost && !fitsAlone(mInputInterface, wanted);
    }
    if (mUnservedInput) {
        DbgPrint("No format of interface %u fits: the device has no inputs\n", mInputInterface->bInterfaceNumber);
        mInputInterface = nullptr;
    }
    if (mUnservedOutput) {
        DbgPrint("No format of interface %u fits: the device has no outputs\n", mOutputInterface->bInterfaceNumber);
        mOutputInterface = nullptr;
    }
    if (mUnservedInput || mUnservedOutput) {
        format = wanted;
        found = searchFormat(input, output, format);
    }

    if (!found || (input == nullptr && output == nullptr)) {
        DbgPrint("No format fits either direction: clients are refused unless they ask for one that fits\n");
        mNoFormatFits = true;
        input = nullptr;
        output = nullptr;
        return {.rate = mStoredFormat.rate, .configuration = mStoredFormat.configuration};
    }
    return format;
}

// Whether a search from a client's format finds one on the configuration in force. The device's interfaces and format
// stay as they are.
bool ZkDevice::findsFormatFrom(const StreamFormat& requested) {
    const UsbConfigurationRecord* configuration = getConfiguration(mStreamState.format.configuration);
    if (configuration == nullptr) {
        return false;
    }
    const StreamFormat inForce = std::exchange(mStreamState.format, requested);
    UsbInterfaceRecord* const inputSetting = mInputInterface;
    UsbInterfaceRecord* const outputSetting = mOutputInterface;
    chooseInterfaces(*configuration);

    const StreamFormat wanted = bindToProduct(requested, mDeviceSpecific);
    StreamFormat format = wanted;
    UsbInterfaceRecord* input = nullptr;
    UsbInterfaceRecord* output = nullptr;
    const bool finds = (searchFormat(input, output, format) && (input != nullptr || output != nullptr)) ||
                       (mInputInterface != nullptr && fitsAlone(mOutputInterface, wanted)) ||
                       (mOutputInterface != nullptr && fitsAlone(mInputInterface, wanted));

    mStreamState.format = inForce;
    mInputInterface = inputSetting;
    mOutputInterface = outputSetting;
    return finds;
}

// Whether the search finds a format for one direction while the other is out of the way.
bool ZkDevice::fitsAlone(UsbInterfaceRecord*& other, StreamFormat format) {
    UsbInterfaceRecord* const kept = std::exchange(other, nullptr);
    UsbInterfaceRecord* input = nullptr;
    UsbInterfaceRecord* output = nullptr;
    const bool fits = searchFormat(input, output, format);
    other = kept;
    return fits;
}

// Tries the format, then the product's own, then ever fewer channels. When nothing fits, the answer is the last format
// tried and there are no settings.
bool ZkDevice::searchFormat(UsbInterfaceRecord*& input, UsbInterfaceRecord*& output, StreamFormat& format) const {
    if (selectAltSettings(input, output, format)) {
        return true;
    }

    const auto fits = [&](uint32_t rate, uint32_t inputs, uint32_t outputs, uint32_t bits) {
        setFormat(format, rate, inputs, outputs, bits);
        return selectAltSettings(input, output, format);
    };
    const ProductFormat* own = findProduct(kOwnFormats, deviceId());
    if (own != nullptr && fits(own->rate, own->inputs, own->outputs, 24)) {
        return true;
    }
    if (deviceId() == kOwn16BitFormat.id &&
        fits(kOwn16BitFormat.rate, kOwn16BitFormat.inputs, kOwn16BitFormat.outputs, 16)) {
        return true;
    }

    const ProductFormat& widest = own != nullptr ? *own : kWidestUsualFormat;
    for (int32_t inputs = widest.inputs; inputs >= 0; inputs -= 2) {
        for (int32_t outputs = widest.outputs; outputs >= 0; outputs -= 2) {
            if (inputs + outputs > 0 && fits(kFallbackRates[0], inputs, outputs, kFallbackResolutions[0])) {
                return true;
            }
        }
    }
    return false;
}

// Tries the format as it is, then CD stereo, then its channel counts at every usual rate and resolution.
bool ZkDevice::selectAltSettings(UsbInterfaceRecord*& input, UsbInterfaceRecord*& output, StreamFormat& format) const {
    const uint32_t askedInputs = format.inChannels;
    const uint32_t askedOutputs = format.outChannels;
    if (tryFormat(input, output, format)) {
        return true;
    }
    for (const uint32_t rate : kFallbackRates) {
        for (const uint32_t bits : kFallbackResolutions) {
            const bool cdStereo = rate == kFallbackRates[0] && bits == kFallbackResolutions[0];
            setFormat(format, rate, cdStereo ? 2 : askedInputs, cdStereo ? 2 : askedOutputs, bits);
            if (tryFormat(input, output, format)) {
                return true;
            }
        }
    }
    return false;
}

bool ZkDevice::tryFormat(UsbInterfaceRecord*& input, UsbInterfaceRecord*& output, StreamFormat& format) const {
    const bool needsInput = mInputInterface != nullptr && format.inChannels > 0;
    const bool needsOutput = mOutputInterface != nullptr && format.outChannels > 0;
    input = needsInput
                ? mInputInterface->findFormatAltSetting(format.rate, format.inChannels, format.inResolution, deviceId())
                : nullptr;
    output = needsOutput ? mOutputInterface->findFormatAltSetting(format.rate, format.outChannels, format.outResolution,
                                                                  deviceId())
                         : nullptr;

    const bool hasNoAudio = mInputInterface == nullptr && mOutputInterface == nullptr;
    const bool isServed =
        (needsInput || needsOutput) && needsInput == (input != nullptr) && needsOutput == (output != nullptr);
    if (!hasNoAudio && !isServed) {
        input = nullptr;
        output = nullptr;
        return false;
    }

    if (mInputInterface == nullptr) {
        format.inChannels = 0;
        format.inResolution = 0;
    }
    if (mOutputInterface == nullptr) {
        format.outChannels = 0;
        format.outResolution = 0;
    }
    return true;
}

void ZkDevice::clearConfiguration() {
    mInterruptReads.close(mKernelDevice->m_pLowerDriver);
    haltForReconfiguration();
    mMidiPort.close();

    mConfiguration = nullptr;
    mControlInterface = nullptr;
    mInputInterface = nullptr;
    mOutputInterface = nullptr;
    mHidInterface = nullptr;
    mMidiInterface = nullptr;
    forgetPipes();
}

void ZkDevice::forgetPipes() {
    mBulkInPipe = nullptr;
    mBulkOutPipe = nullptr;
    m_pcInPipeIsoc = nullptr;
    m_pcOutPipe = nullptr;
    mFeedbackPipe = nullptr;
    m_pcOutPipeKeepAlive = nullptr;
    mInterruptInPipe = nullptr;
}
