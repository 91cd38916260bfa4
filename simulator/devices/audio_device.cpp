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

// Compared with the whole value field, so a request with anything in the low byte stalls.
constexpr uint16_t kSamplingFrequencyControl = 0x0100;
// Rates travel in three bytes to an endpoint and in four to a clock source. answerRate refuses a
// request of any other length.
constexpr size_t kEndpointRateWidth = 3;
constexpr size_t kClockSourceRateWidth = 4;
constexpr uint8_t kClockSourceUnitId = 40;
// A request for the sampling frequency of this endpoint asks for that of the digital input.
constexpr uint16_t kDigitalInputEndpoint = 0;

}  // namespace

// The setup fields come first, then the data in wire order: a rate of 44100 in three bytes shows
// as [ 44 ac 00 ].
std::ostream& operator<<(std::ostream& out, const ControlRequest& request) {
    const SetupPacket& setup = request.setup;
    const uint32_t requestType =
        (setup.in ? kDirectionIn : 0U) | static_cast<uint32_t>(setup.type) | static_cast<uint32_t>(setup.recipient);
    // A stream of its own keeps the hexadecimal base and the zero fill from sticking to the
    // caller's stream.
    std::ostringstream text;
    text << std::hex << std::setfill('0') << std::setw(2) << requestType << ' ' << std::setw(2)
         << uint32_t{setup.request} << ' ' << std::setw(4) << setup.value << ' ' << std::setw(4) << setup.index << " [";
    // The bytes are widened because a uint8_t would print as a character. The width holds for one
    // output only, so it is set again after each space.
    for (const uint32_t byte : request.data) {
        text << ' ' << std::setw(2) << byte;
    }
    return out << text.str() << (request.handshake == Handshake::Ack ? " ]" : " ] failed");
}

// The layout and the descriptors are made from mProduct, since the parameter has been moved from
// by then. This relies on mProduct and mSpeed being declared before them.
AudioDevice::AudioDevice(Product product, Speed speed)
    : mProduct(std::move(product)),
      mSpeed(speed),
      mLayout(layoutOf(mProduct, speed)),
      mDescriptors(descriptorsOf(mProduct, speed)) {}

// The layout stays as it was, so endpoints and formats still come from the product's own settings,
// whatever the new descriptors say.
void AudioDevice::replaceDescriptors(Descriptors descriptors) {
    mDescriptors = std::move(descriptors);
    mAgreesToAnySetting = true;
}

// An interface that the host has not set since the last configuration is at setting 0.
uint8_t AudioDevice::alternateSetting(uint8_t interfaceNumber) const {
    const auto found = mAlternateSettings.find(interfaceNumber);
    return found == mAlternateSettings.end() ? 0 : found->second;
}

void AudioDevice::powerOn() {
    mMixer = {};
    mRegisters.powerOn();
    mProgrammedRate = 0;
    // Comes last, because it works out the stream's shape from the registers and the rate that
    // were just put back.
    reset();
}

// Unlike powerOn, this keeps the mixer, the registers and the programmed rate. Configuration 0 is
// accepted in every state, so the handshake needs no look.
void AudioDevice::reset() {
    setConfiguration(0);
}

// Reading clears the flag, so one request from the host leads to one re-plug.
bool AudioDevice::takeReplugRequest() {
    return std::exchange(mWantsReplug, false);
}

// --- Control requests ---

Handshake AudioDevice::control(const SetupPacket& setup, Bytes& data) {
    // An injected failure replaces the answer: the request is not carried out and the device's
    // state stays as it was.
    const std::optional<Handshake> failure = mFaults.nextControlFailure();
    Handshake handshake = failure ? *failure : answer(setup, data);
    // A reply is cut to the length that the host asked for, so it can read the head of a
    // descriptor first and the whole later.
    data.resize(std::min<size_t>(data.size(), setup.length));
    // Runs after the cut, so a test can also make a reply longer than was asked for, and before
    // the log, which therefore shows what the host really got.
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
    // Reached only by a type outside the enumeration.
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
    // At full speed the same product has no clock source unit here, and its rate is set through
    // the endpoints instead.
    const bool hasClockSource = mProduct.has(kClockSourceUnit) && mSpeed == Speed::High;
    if (setup.recipient == Recipient::Interface) {
        // The high byte of the index names the unit and the low byte the interface. Requests for
        // other units go to the mixer.
        if (hasClockSource && highByte(setup.index) == kClockSourceUnitId) {
            return answerRate(setup, data, kClockSourceRateWidth);
        }
        return mMixer.answer(setup, data, mixerUnitsOf(mProduct.id));
    }
    if (setup.recipient != Recipient::Endpoint || hasClockSource || mProduct.has(kNoRateRequest)) {
        return Handshake::Stall;
    }
    // Must come before the search below, which would stall for an index that is no streaming
    // endpoint.
    if (setup.in && setup.index == kDigitalInputEndpoint && mProduct.has(kVendorRequests)) {
        data = toLittleEndian(mRegisters.digitalInputRate, kEndpointRateWidth);
        return Handshake::Ack;
    }
    const auto found = mEndpoints.find(lowByte(setup.index));
    // Without the test of the high byte, an index of 0x0181 would pass for endpoint 0x81.
    if (highByte(setup.index) != 0 || found == mEndpoints.end()) {
        return Handshake::Stall;
    }
    const Endpoint& endpoint = found->second;
    const bool isAudio = endpoint.role == EndpointRole::Playback || endpoint.role == EndpointRole::Capture;
    // A class device answers only the controls that its descriptors declare. The maker's settings declare none, and
    // its firmware answers all the same.
    const bool isDeclared = endpoint.rateControl || !mClassEndpoints.at(endpoint.address);
    if (!isAudio || !isDeclared) {
        return Handshake::Stall;
    }
    // Endpoint 0 stands for the shared clock, so a rate for such an endpoint is not stored under
    // its address.
    return answerRate(setup, data, kEndpointRateWidth, hasOwnClock(endpoint) ? endpoint.address : 0);
}

Handshake AudioDevice::answerVendor(const SetupPacket& setup, Bytes& data) {
    if (setup.recipient == Recipient::Interface) {
        return mMixer.answer(setup, data, mixerUnitsOf(mProduct.id));
    }
    // Tested before the vendor registers, so a product with the handshake never reaches them.
    if (mProduct.has(kRateHandshake)) {
        return answerHandshake(setup, data);
    }
    if (!mProduct.has(kVendorRequests)) {
        return Handshake::Stall;
    }
    // Only notes the wish: the request is acknowledged first, and the bus collects the flag
    // through takeReplugRequest.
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
    if (endpoint != 0) {
        const EndpointRole role = mEndpoints.at(endpoint).role;
        if (role == EndpointRole::Capture) {
            mAudio.restartCapture();
        } else if (role == EndpointRole::Playback) {
            mAudio.restartPlayback();
            // Nothing left over from the old stream may run into the new one.
            mDestaggerer = {};
        }
    }
    return Handshake::Ack;
}

// An endpoint with a clock of its own keeps its own rate; the others share one clock. A rate of 0 tells some products
// to follow their digital input, and changes nothing.
Handshake AudioDevice::answerRate(const SetupPacket& setup, Bytes& data, size_t width, uint8_t endpoint) {
    if (setup.value != kSamplingFrequencyControl || setup.length != width) {
        return Handshake::Stall;
    }
    // Endpoint 0 is answered with the shape's main rate. Only a playback endpoint with its own
    // clock is answered with the playback rate, which may differ.
    if (setup.in && setup.request == kGetCurrent) {
        const bool isPlayback = endpoint != 0 && mEndpoints.at(endpoint).role == EndpointRole::Playback;
        data = toLittleEndian(isPlayback ? mAudio.shape().playbackRate() : mAudio.shape().rate, width);
        return Handshake::Ack;
    }
    const uint32_t rate = fromLittleEndian(data);
    // Only rates of the selected settings are accepted, so the host must select a setting with
    // formats before it names a rate. Otherwise every rate but 0 stalls.
    if (setup.in || setup.request != kSetCurrent || (rate != 0 && !offersRate(rate))) {
        return Handshake::Stall;
    }
    if (rate != 0) {
        // The endpoints without a control of their own follow the last rate that the host named anywhere.
        mProgrammedRate = rate;
        mRateIsNewerThanAudio = true;
        if (endpoint != 0) {
            mEndpointRates[endpoint] = rate;
        }
        // The counts so far belong to the old rate and would distort the first feedback value at
        // the new one.
        mFeedbackValue = mFeedbackTicks = mFeedbackFrames = 0;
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

// Configurations are indexed from 0 here, while setConfiguration counts their values from 1. The
// index is ignored for the device descriptor.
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

// Value n selects mLayout[n - 1], and 0 leaves the device unconfigured. After replaceDescriptors a
// value beyond the layout is accepted too, but it brings no endpoints.
Handshake AudioDevice::setConfiguration(uint8_t value) {
    if (value > mLayout.size() && !mAgreesToAnySetting) {
        return Handshake::Stall;
    }
    mConfiguration = value;
    // A new configuration starts with every interface at setting 0, even if it is the same
    // configuration again.
    mAlternateSettings.clear();
    applySettings();
    return Handshake::Ack;
}

Handshake AudioDevice::setInterface(uint8_t number, uint8_t setting) {
    // The order matters: configuration 0 must be ruled out before the index is reduced by one, and
    // the interface checked before its settings are counted.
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
    // Everything that depends on the settings is built anew, so nothing of a deselected setting
    // remains. mEndpoints and mClassEndpoints are filled together, so an address found in one may
    // be looked up in the other with at().
    mEndpoints.clear();
    mClassEndpoints.clear();
    mFormats = {};
    mFeedbackValue = mFeedbackTicks = mFeedbackFrames = 0;
    const bool exists = mConfiguration != 0 && mConfiguration <= mLayout.size();
    for (size_t number = 0; exists && number < mLayout[mConfiguration - 1].size(); ++number) {
        const Interface& settings = mLayout[mConfiguration - 1][number];
        const size_t selected = alternateSetting(static_cast<uint8_t>(number));
        // A setting that the layout lacks, possible only after replaceDescriptors, acts as setting
        // 0.
        const Setting& setting = settings[selected < settings.size() ? selected : 0];
        for (const Endpoint& endpoint : setting.endpoints) {
            mEndpoints[endpoint.address] = endpoint;
            mClassEndpoints[endpoint.address] =
                mProduct.family == Family::AudioClass && setting.kind == InterfaceKind::AudioStreaming;
        }
        std::ranges::copy(setting.formats.playback, std::back_inserter(mFormats.playback));
        std::ranges::copy(setting.formats.capture, std::back_inserter(mFormats.capture));
    }
    updateShape();
}

// Capture gives the main rate if it has formats, otherwise playback does. The last member is 0
// unless playback runs at a rate of its own: with capture at 48000 it is 44100 for playback at
// 44100, but 0 for playback at 48000.
void AudioDevice::updateShape() {
    const uint32_t captureRate = clockRate(EndpointRole::Capture, mFormats.capture);
    const uint32_t playbackRate = clockRate(EndpointRole::Playback, mFormats.playback);
    const uint32_t rate = mFormats.capture.empty() ? playbackRate : captureRate;
    mAudio.setShape({rate, direction(EndpointRole::Capture, mFormats.capture, captureRate),
                     direction(EndpointRole::Playback, mFormats.playback, playbackRate),
                     playbackRate != rate ? playbackRate : 0});
}

// One format in either direction is enough, so a shared rate may be one that the other direction
// lacks.
bool AudioDevice::offersRate(uint32_t rate) const {
    const auto offers = [rate](const Format& format) { return format.offers(rate); };
    return std::ranges::any_of(mFormats.playback, offers) || std::ranges::any_of(mFormats.capture, offers);
}

// Until the host has named a rate that the settings can do, the clock runs at their first.
uint32_t AudioDevice::sharedRate() const {
    const uint32_t rate = mRegisters.followsDigitalInput() ? mRegisters.digitalInputRate : mProgrammedRate;
    if (offersRate(rate)) {
        return rate;
    }
    // Capture goes first, as in updateShape. Without any formats the rate is 0.
    const std::vector<Format>& formats = mFormats.capture.empty() ? mFormats.playback : mFormats.capture;
    return formats.empty() ? 0 : formats.front().rates.front();
}

// An endpoint with a clock of its own starts at the first rate of its own setting.
uint32_t AudioDevice::clockRate(EndpointRole role, const std::vector<Format>& formats) const {
    const Endpoint* endpoint = selectedEndpoint(role);
    if (endpoint == nullptr || !hasOwnClock(*endpoint)) {
        return sharedRate();
    }
    const auto found = mEndpointRates.find(endpoint->address);
    const uint32_t rate = found != mEndpointRates.end() ? found->second : 0;
    const auto offers = [rate](const Format& format) { return format.offers(rate); };
    // A stored rate that the present setting lacks is passed over but kept, and counts again once
    // a setting offers it. The test for empty formats guards front().
    return std::ranges::any_of(formats, offers) || formats.empty() ? rate : formats.front().rates.front();
}

// The map is ordered, so the lowest address wins if several endpoints have the role. The pointer
// holds only until applySettings rebuilds the map.
const Endpoint* AudioDevice::selectedEndpoint(EndpointRole role) const {
    const auto found =
        std::ranges::find_if(mEndpoints, [role](const auto& entry) { return entry.second.role == role; });
    return found != mEndpoints.end() ? &found->second : nullptr;
}

// The endpoint must be one of the selected settings, or at() throws.
bool AudioDevice::hasOwnClock(const Endpoint& endpoint) const {
    return endpoint.rateControl && mClassEndpoints.at(endpoint.address);
}

// Where a setting has several formats, the firmware runs the widest that the rate and the size of a unit allow.
StreamShape::Direction AudioDevice::direction(EndpointRole role, const std::vector<Format>& formats,
                                              uint32_t rate) const {
    const Endpoint* endpoint = selectedEndpoint(role);
    const bool isBulk = endpoint != nullptr && endpoint->type == TransferType::Bulk;
    // With byte units, a bulk stream other than blocked PCM has room for half the channels. The
    // unit limits playback as well as capture.
    const bool isNarrow = isBulk && !mProduct.has(kBlockedPcm) && captureUnit() == Unit::Byte;
    const uint32_t mostChannels = isNarrow ? kMostChannels / 2 : kMostChannels;
    StreamShape::Direction widest;
    for (const Format& format : formats) {
        // Of two formats with equally many channels the first stays, even if the second has more
        // bits. If none fits, the default direction is returned.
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
