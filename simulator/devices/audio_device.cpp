// The firmware's life cycle, its control requests and the settings that they select.
#include "simulator/devices/audio_device.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <utility>

#include "simulator/usb/little_endian.h"

namespace sim {
namespace {

constexpr uint16_t kSamplingFrequencyControl = 0x0100;
constexpr size_t kEndpointRateWidth = 3;
constexpr size_t kClockSourceRateWidth = 4;
constexpr uint8_t kClockSourceUnitId = 40;
// A request for the sampling frequency of this endpoint asks for that of the digital input.
constexpr uint16_t kDigitalInputEndpoint = 0;

}  // namespace

std::ostream& operator<<(std::ostream& out, const ControlRequest& request) {
    const SetupPacket& setup = request.setup;
    const uint32_t requestType =
        (setup.in ? kDirectionIn : 0U) | static_cast<uint32_t>(setup.type) | static_cast<uint32_t>(setup.recipient);
    std::ostringstream text;
    text << std::hex << std::setfill('0') << std::setw(2) << requestType << ' ' << std::setw(2)
         << uint32_t{setup.request} << ' ' << std::setw(4) << setup.value << ' ' << std::setw(4) << setup.index << " [";
    for (const uint32_t byte : request.data) {
        text << ' ' << std::setw(2) << byte;
    }
    return out << text.str() << (request.handshake == Handshake::Ack ? " ]" : " ] failed");
}

AudioDevice::AudioDevice(Product product, Speed speed)
    : mProduct(std::move(product)),
      mSpeed(speed),
      mLayout(layoutOf(mProduct, speed)),
      mDescriptors(descriptorsOf(mProduct, speed)) {}

void AudioDevice::replaceDescriptors(Descriptors descriptors) {
    mDescriptors = std::move(descriptors);
    mAgreesToAnySetting = true;
}

uint8_t AudioDevice::alternateSetting(uint8_t interfaceNumber) const {
    const auto found = mAlternateSettings.find(interfaceNumber);
    return found == mAlternateSettings.end() ? 0 : found->second;
}

void AudioDevice::powerOn() {
    mMixer = {};
    mRegisters.powerOn();
    mProgrammedRate = 0;
    reset();
}

void AudioDevice::reset() {
    setConfiguration(0);
}

bool AudioDevice::takeReplugRequest() {
    return std::exchange(mWantsReplug, false);
}

// --- Control requests ---

Handshake AudioDevice::control(const SetupPacket& setup, Bytes& data) {
    const std::optional<Handshake> failure = mFaults.nextControlFailure();
    Handshake handshake = failure ? *failure : answer(setup, data);
    data.resize(std::min<size_t>(data.size(), setup.length));
    if (mFaults.tamperWithControl) {
        mFaults.tamperWithControl(setup, handshake, data);
    }
    mControlLog.push_back({setup, data, handshake});
    return handshake;
}

Handshake AudioDevice::answer(const SetupPacket& setup, Bytes& data) {
    switch (setup.type) {
    case RequestType::Standard:
        return answerStandard(setup, data);
    case RequestType::Class:
        return answerClass(setup, data);
    case RequestType::Vendor:
        return answerVendor(setup, data);
    }
    return Handshake::Stall;
}

Handshake AudioDevice::answerStandard(const SetupPacket& setup, Bytes& data) {
    switch (setup.request) {
    case kGetDescriptor:
        return getDescriptor(highByte(setup.value), lowByte(setup.value), data);
    case kSetConfiguration:
        return setConfiguration(lowByte(setup.value));
    case kSetInterface:
        return setInterface(lowByte(setup.index), lowByte(setup.value));
    case kClearFeature:
        return clearFeature(setup);
    default:
        return Handshake::Stall;
    }
}

Handshake AudioDevice::answerClass(const SetupPacket& setup, Bytes& data) {
    const bool hasClockSource = mProduct.has(kClockSourceUnit) && mSpeed == Speed::High;
    if (setup.recipient == Recipient::Interface) {
        if (hasClockSource && highByte(setup.index) == kClockSourceUnitId) {
            return answerRate(setup, data, kClockSourceRateWidth);
        }
        return mMixer.answer(setup, data, mixerUnitsOf(mProduct.id));
    }
    if (setup.recipient != Recipient::Endpoint || hasClockSource || mProduct.has(kNoRateRequest)) {
        return Handshake::Stall;
    }
    if (setup.in && setup.index == kDigitalInputEndpoint && mProduct.has(kVendorRequests)) {
        data = toLittleEndian(mRegisters.digitalInputRate, kEndpointRateWidth);
        return Handshake::Ack;
    }
    const bool isAudioEndpoint = setup.index == kPlaybackEndpoint || setup.index == kCaptureEndpoint;
    if (!isAudioEndpoint || !mEndpoints.contains(lowByte(setup.index))) {
        return Handshake::Stall;
    }
    return answerRate(setup, data, kEndpointRateWidth);
}

Handshake AudioDevice::answerVendor(const SetupPacket& setup, Bytes& data) {
    if (setup.recipient == Recipient::Interface) {
        return mMixer.answer(setup, data, mixerUnitsOf(mProduct.id));
    }
    if (mProduct.has(kRateHandshake)) {
        return answerHandshake(setup, data);
    }
    if (!mProduct.has(kVendorRequests)) {
        return Handshake::Stall;
    }
    if (!setup.in && (setup.request == 'r' || setup.request == 'R')) {
        mWantsReplug = true;
        return Handshake::Ack;
    }
    return mRegisters.answer(setup, data, mProduct);
}

// The device has no feature that can be cleared but the halt of an endpoint that it has: remote wake-up is not
// offered, and a test mode ends only with a reset.
Handshake AudioDevice::clearFeature(const SetupPacket& setup) {
    constexpr uint16_t kEndpointHalt = 0;
    const uint8_t endpoint = lowByte(setup.index);
    if (setup.recipient != Recipient::Endpoint || setup.value != kEndpointHalt ||
        (endpoint != 0 && !mEndpoints.contains(endpoint))) {
        return Handshake::Stall;
    }
    // The host begins a bulk stream by resetting its pipe.
    if (endpoint == kCaptureEndpoint) {
        mAudio.restartCapture();
    } else if (endpoint == kPlaybackEndpoint) {
        mAudio.restartPlayback();
        mDestaggerer = {};
    }
    return Handshake::Ack;
}

// Both directions share one clock. A rate of 0 tells some products to follow their digital input, and changes nothing.
Handshake AudioDevice::answerRate(const SetupPacket& setup, Bytes& data, size_t width) {
    if (setup.value != kSamplingFrequencyControl || setup.length != width) {
        return Handshake::Stall;
    }
    if (setup.in && setup.request == kGetCurrent) {
        data = toLittleEndian(mAudio.shape().rate, width);
        return Handshake::Ack;
    }
    const uint32_t rate = fromLittleEndian(data);
    if (setup.in || setup.request != kSetCurrent || (rate != 0 && !offersRate(rate))) {
        return Handshake::Stall;
    }
    if (rate != 0) {
        mProgrammedRate = rate;
        updateShape();
    }
    return Handshake::Ack;
}

// The product reads back the byte that it was last given.
Handshake AudioDevice::answerHandshake(const SetupPacket& setup, Bytes& data) {
    constexpr uint16_t kHandshakeValue = 0xF0;
    if (setup.value != kHandshakeValue || setup.length != 1) {
        return Handshake::Stall;
    }
    if (setup.in) {
        data = {mHandshakeByte};
    } else {
        mHandshakeByte = data[0];
    }
    return Handshake::Ack;
}

Handshake AudioDevice::getDescriptor(uint8_t type, uint8_t index, Bytes& data) const {
    if (type == kDeviceDescriptor) {
        data = mDescriptors.device;
    } else if (type == kConfigurationDescriptor && index < mDescriptors.configurations.size()) {
        data = mDescriptors.configurations[index];
    } else if (type == kStringDescriptor && index < mDescriptors.strings.size()) {
        data = mDescriptors.strings[index];
    } else {
        return Handshake::Stall;
    }
    return Handshake::Ack;
}

Handshake AudioDevice::setConfiguration(uint8_t value) {
    if (value > mLayout.size() && !mAgreesToAnySetting) {
        return Handshake::Stall;
    }
    mConfiguration = value;
    mAlternateSettings.clear();
    applySettings();
    return Handshake::Ack;
}

Handshake AudioDevice::setInterface(uint8_t number, uint8_t setting) {
    if (!mAgreesToAnySetting && (mConfiguration == 0 || number >= mLayout[mConfiguration - 1].size() ||
                                 setting >= mLayout[mConfiguration - 1][number].size())) {
        return Handshake::Stall;
    }
    mAlternateSettings[number] = setting;
    applySettings();
    return Handshake::Ack;
}

// --- The selected settings ---

void AudioDevice::applySettings() {
    mEndpoints.clear();
    mFormats = {};
    const bool exists = mConfiguration != 0 && mConfiguration <= mLayout.size();
    for (size_t number = 0; exists && number < mLayout[mConfiguration - 1].size(); ++number) {
        const Interface& settings = mLayout[mConfiguration - 1][number];
        const size_t selected = alternateSetting(static_cast<uint8_t>(number));
        const Setting& setting = settings[selected < settings.size() ? selected : 0];
        for (const Endpoint& endpoint : setting.endpoints) {
            mEndpoints[endpoint.address] = endpoint.type;
        }
        std::ranges::copy(setting.formats.playback, std::back_inserter(mFormats.playback));
        std::ranges::copy(setting.formats.capture, std::back_inserter(mFormats.capture));
    }
    updateShape();
}

// Until the host has named a rate that the settings can do, the clock runs at their first.
void AudioDevice::updateShape() {
    uint32_t rate = mRegisters.followsDigitalInput() ? mRegisters.digitalInputRate : mProgrammedRate;
    if (!offersRate(rate)) {
        const std::vector<Format>& formats = mFormats.capture.empty() ? mFormats.playback : mFormats.capture;
        rate = formats.empty() ? 0 : formats.front().rates.front();
    }
    mAudio.setShape({rate, direction(kCaptureEndpoint, mFormats.capture, rate),
                     direction(kPlaybackEndpoint, mFormats.playback, rate)});
}

bool AudioDevice::offersRate(uint32_t rate) const {
    const auto offers = [rate](const Format& format) { return format.offers(rate); };
    return std::ranges::any_of(mFormats.playback, offers) || std::ranges::any_of(mFormats.capture, offers);
}

// Where a setting has several formats, the firmware runs the widest that the rate and the size of a unit allow.
StreamShape::Direction AudioDevice::direction(uint8_t endpoint, const std::vector<Format>& formats,
                                              uint32_t rate) const {
    const auto found = mEndpoints.find(endpoint);
    const bool isBulk = found != mEndpoints.end() && found->second == TransferType::Bulk;
    const bool isNarrow = isBulk && !mProduct.has(kBlockedPcm) && captureUnit() == Unit::Byte;
    const uint32_t mostChannels = isNarrow ? kMostChannels / 2 : kMostChannels;
    StreamShape::Direction widest;
    for (const Format& format : formats) {
        if (format.offers(rate) && format.channels > widest.channels && format.channels <= mostChannels) {
            widest = {format.channels, format.bits, isBulk};
        }
    }
    return widest;
}

Unit AudioDevice::captureUnit() const {
    return (mRegisters.status & VendorRegisters::kByteUnits) != 0 ? Unit::Byte : Unit::Word;
}

}  // namespace sim
