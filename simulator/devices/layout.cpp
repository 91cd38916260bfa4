/*
 * Turns a product and a bus speed into the interfaces, settings and endpoints that its device
 * shows, with one configuration for each in the product's list. layoutOf fetches the formats of a
 * configuration, and configurationLayout hands them to the builder for the product's family. The
 * builders assemble settings from endpoints whose sizes and intervals depend on the speed.
 * Positions in the nested vectors later serve as interface and setting numbers, so the order of
 * insertion is part of the result. An interface that streams begins with an idle setting, which
 * has no endpoints.
 */
#include "simulator/devices/layout.h"

#include <algorithm>

namespace sim {
namespace {

// The maker's firmware pads its isochronous endpoints, since its driver takes one of 32 bytes or less for a keep-alive
// or a feedback endpoint.
constexpr uint32_t kSmallestVendorAudioPacket = 64;
constexpr uint32_t kKeepAlivePacket = 4;
constexpr uint32_t kButtonsPacket = 8;
// At high speed an interval of n means 2^(n-1) microframes, so 4 is 8 microframes, or one
// millisecond.
constexpr uint8_t kEveryHighSpeedFrame = 4;
// The interface number at which a product with split functions has its last capture setting.
constexpr size_t kDistantCaptureInterface = 10;

// The class's feedback values: 10.14 samples per frame in three bytes at full speed, 16.16 samples per microframe in
// four at high speed.
constexpr uint32_t kFullSpeedFeedbackPacket = 3;
constexpr uint32_t kHighSpeedFeedbackPacket = 4;

// The catalogue's addresses tell what the maker's endpoints do.
EndpointRole roleOf(uint8_t address) {
    switch (address) {
    case kCaptureEndpoint:
        return EndpointRole::Capture;
    case kFeedbackEndpoint:
        return EndpointRole::Feedback;
    case kKeepAliveEndpoint:
        return EndpointRole::KeepAlive;
    case kMidiInEndpoint:
        return EndpointRole::MidiIn;
    case kMidiOutEndpoint:
        return EndpointRole::MidiOut;
    case kButtonsEndpoint:
        return EndpointRole::Buttons;
    default:
        return EndpointRole::Playback;
    }
}

// The last rate in the list decides the size, so the list must not be empty and has to end with
// the highest rate. The interval of 1 means every frame at full speed and every microframe at high
// speed.
Endpoint isochronous(uint8_t address, const Format& format, Speed speed) {
    const uint32_t size = std::max(kSmallestVendorAudioPacket, packetSizeFor(format, format.rates.back(), speed));
    return {address, TransferType::Isochronous, size, 1, roleOf(address), Synchronisation::Asynchronous};
}

// USB 2.0 fixes bulk packets at 512 bytes for high speed and allows at most 64 at full speed.
Endpoint bulk(uint8_t address, Speed speed) {
    constexpr uint32_t kHighSpeedPacket = 512;
    constexpr uint32_t kFullSpeedPacket = 64;
    return {address, TransferType::Bulk, speed == Speed::High ? kHighSpeedPacket : kFullSpeedPacket, 0,
            roleOf(address)};
}

// Both intervals come to one millisecond: 8 microframes at high speed, one frame at full speed.
Endpoint interrupt(uint8_t address, uint32_t size, Speed speed) {
    return {address, TransferType::Interrupt, size, speed == Speed::High ? kEveryHighSpeedFrame : uint8_t{1},
            roleOf(address)};
}

Setting idle(InterfaceKind kind) {
    return {kind, {}, {}, {}};
}

Setting vendorSetting(std::vector<Endpoint> endpoints, Formats formats) {
    return {InterfaceKind::Vendor, std::move(endpoints), std::move(formats), {}};
}

// --- The maker's families ---

// Products without MIDI sockets have these endpoints too, since the same packets carry the control byte.
void addVendorMidi(Setting& setting, const Product& product, Speed speed) {
    constexpr uint32_t kInterruptPacket = 16;
    if (product.has(kVendorRequests)) {
        setting.endpoints.push_back(product.family == Family::VendorDuplex
                                        ? interrupt(kMidiInEndpoint, kInterruptPacket, speed)
                                        : bulk(kMidiInEndpoint, speed));
        setting.endpoints.push_back(bulk(kMidiOutEndpoint, speed));
    }
}

// One format serves both directions. It is listed as carried but not as described, so no format
// descriptors are written for it.
Setting duplexSetting(const Format& format, Speed speed) {
    return vendorSetting({isochronous(kPlaybackEndpoint, format, speed), isochronous(kCaptureEndpoint, format, speed)},
                         {{format}, {format}});
}

// Takes the first playback format alone, which therefore has to exist, and ignores the capture
// formats. Interface 0 has nothing but its idle setting; the streams and the MIDI endpoints share
// setting 1 of interface 1.
Configuration vendorDuplexLayout(const Product& product, const Formats& formats, Speed speed) {
    Setting streaming = duplexSetting(formats.playback.front(), speed);
    addVendorMidi(streaming, product, speed);
    return {{idle(InterfaceKind::Vendor)}, {idle(InterfaceKind::Vendor), streaming}};
}

Configuration isocProtocolLayout(const Product& product, const Formats& formats, Speed speed) {
    Setting output =
        vendorSetting({isochronous(kPlaybackEndpoint, formats.playback.front(), speed)}, {formats.playback, {}});
    addVendorMidi(output, product, speed);
    Setting input = vendorSetting({}, {{}, formats.capture});
    // At high speed the input comes in bulk, and the feedback for the output sits beside it in the
    // input's interface, so a host has to select the input's setting to reach it. At full speed
    // the input is isochronous and there is no feedback endpoint.
    if (speed == Speed::High) {
        input.endpoints = {{kFeedbackEndpoint, TransferType::Isochronous, kSmallestVendorAudioPacket,
                            kEveryHighSpeedFrame, EndpointRole::Feedback, Synchronisation::Asynchronous},
                           bulk(kCaptureEndpoint, speed)};
    } else {
        input.endpoints = {isochronous(kCaptureEndpoint, formats.capture.front(), speed)};
    }
    return {{idle(InterfaceKind::Vendor), output}, {idle(InterfaceKind::Vendor), input}};
}

// Used at high speed alone, which is why the speed is fixed in the calls below. The output's
// setting also holds the keep-alive and MIDI input endpoints, and the keep-alive is built by hand
// because isochronous() would pad its 4 bytes to 64.
Configuration bulkProtocolLayout(const Product& product, const Formats& formats) {
    const Endpoint keepAlive{kKeepAliveEndpoint,      TransferType::Isochronous,    kKeepAlivePacket, 1,
                             EndpointRole::KeepAlive, Synchronisation::Asynchronous};
    const Setting output = vendorSetting(
        {bulk(kPlaybackEndpoint, Speed::High), keepAlive, bulk(kMidiInEndpoint, Speed::High)}, {formats.playback, {}});
    Setting input = vendorSetting({bulk(kCaptureEndpoint, Speed::High)}, {{}, formats.capture});
    if (product.has(kIsochronousCapture)) {
        // The change of kind gives the endpoint the audio class's longer descriptors, but the
        // setting still describes no format, and the idle setting before it stays a vendor one.
        input.kind = InterfaceKind::AudioStreaming;
        input.endpoints = {isochronous(kCaptureEndpoint, formats.capture.front(), Speed::High)};
    }
    return {{idle(InterfaceKind::Vendor), output}, {idle(InterfaceKind::Vendor), input}};
}

// --- USB Audio class devices ---

std::vector<Format> claimsAbout(Format format, Dialect dialect, Speed speed) {
    if (dialect == Dialect::VendorPlaybackOnly || (dialect == Dialect::NoFormatsAtHighSpeed && speed == Speed::High)) {
        return {};
    }
    if (dialect == Dialect::ClaimsStereo) {
        format.channels = 2;
    }
    if (dialect == Dialect::ClaimsOneRate) {
        format.rates = {format.rates.back()};
    }
    return {format};
}

// A class device's audio endpoint is as large as its format needs, and no larger, unless it has the maker's firmware.
std::vector<Endpoint> classEndpoints(EndpointRole role, const Format& format, const Product& product, Speed speed) {
    const ClassEndpoints& wanted = product.endpoints;
    // These take their rate from elsewhere: from a clock unit, or from the size of the packets.
    const bool hasRateControls =
        !product.has(kNoRateRequest) && !(product.has(kClockSourceUnit) && speed == Speed::High);
    const uint8_t interval = speed == Speed::High ? wanted.highSpeedInterval : uint8_t{1};
    // The interval has to be settled before this, since the size is worked out from it.
    const uint32_t size = packetSizeFor(format, format.rates.back(), speed, interval);
    // The address of 0 is a placeholder that both branches below replace.
    Endpoint audio{0, TransferType::Isochronous,
                   product.has(kVendorRequests) ? std::max(size, kSmallestVendorAudioPacket) : size, interval, role};
    if (role == EndpointRole::Capture) {
        audio.address = wanted.capture;
        audio.synchronisation = Synchronisation::Asynchronous;
        audio.rateControl = hasRateControls && wanted.captureRateControl;
        return {audio};
    }
    audio.address = wanted.playback;
    audio.rateControl = hasRateControls && wanted.playbackRateControl;
    // A feedback address of 0 means that there is no such endpoint. The output then has to follow
    // the host's rate, and so is adaptive.
    if (wanted.feedback == 0) {
        audio.synchronisation = Synchronisation::Adaptive;
        return {audio};
    }
    audio.synchronisation = Synchronisation::Asynchronous;
    // Names the endpoint that reports the output's real rate, so it must match the address of the
    // feedback endpoint returned along with this one.
    audio.synchAddress = wanted.feedback;
    const bool high = speed == Speed::High;
    const Endpoint feedback{wanted.feedback,
                            TransferType::Isochronous,
                            high ? kHighSpeedFeedbackPacket : kFullSpeedFeedbackPacket,
                            high ? wanted.highSpeedFeedbackInterval : uint8_t{1},
                            EndpointRole::Feedback,
                            Synchronisation::None,
                            0,
                            wanted.refresh};
    return {audio, feedback};
}

// Makes one alternate setting for each format, numbered from 1 in the order of the formats.
// Without formats the idle setting is alone, and audioClassLayout goes by that size to leave the
// interface out.
Interface streamingInterface(EndpointRole role, const std::vector<Format>& formats, const Product& product,
                             Speed speed) {
    const Dialect dialect = product.dialect;
    const InterfaceKind kind =
        dialect == Dialect::VendorPlaybackOnly ? InterfaceKind::Vendor : InterfaceKind::AudioStreaming;
    Interface settings{idle(kind)};
    for (const Format& format : formats) {
        const Formats carried = role == EndpointRole::Playback ? Formats{{format}, {}} : Formats{{}, {format}};
        settings.push_back(
            {kind, classEndpoints(role, format, product, speed), carried, claimsAbout(format, dialect, speed)});
    }
    return settings;
}

// The same playback as the first edition's, on an endpoint of its own.
Configuration secondEditionPlayback(const Interface& playback) {
    Setting control = idle(InterfaceKind::AudioControl);
    control.secondEdition = true;
    Interface streaming = playback;
    for (Setting& setting : streaming) {
        setting.secondEdition = true;
        if (!setting.endpoints.empty()) {
            setting.endpoints = {setting.endpoints.front()};
            setting.endpoints.front().address = kSecondEditionPlaybackEndpoint;
            setting.endpoints.front().synchronisation = Synchronisation::Adaptive;
        }
    }
    return {{control}, streaming};
}

void addMidiAndButtons(Configuration& layout, const Product& product, Speed speed) {
    // The MIDI and button interfaces then come after an audio control interface of their own.
    if (product.dialect == Dialect::SplitFunctions) {
        layout.push_back({idle(InterfaceKind::AudioControl)});
    }
    if (product.has(kClassMidiInterface)) {
        layout.push_back(
            {{InterfaceKind::MidiStreaming, {bulk(kMidiOutEndpoint, speed), bulk(kMidiInEndpoint, speed)}, {}, {}}});
    }
    if (product.has(kButtons)) {
        layout.push_back({{InterfaceKind::Hid, {interrupt(kButtonsEndpoint, kButtonsPacket, speed)}, {}, {}}});
    }
}

Configuration audioClassLayout(const Product& product, const Formats& formats, Speed speed) {
    Interface playback = streamingInterface(EndpointRole::Playback, formats.playback, product, speed);
    if (product.dialect == Dialect::VendorPlaybackOnly) {
        return {playback};
    }
    Interface capture = streamingInterface(EndpointRole::Capture, formats.capture, product, speed);
    // Copied before the branches below can remove it from the interface. Without capture formats
    // this is the idle setting.
    const Setting lastCapture = capture.back();
    if (product.dialect == Dialect::HiddenDuplexSetting && speed == Speed::High) {
        // The duplex setting takes the place of the last playback setting and is of the vendor
        // kind, without described formats. It brings a capture endpoint with it, so the last
        // capture setting goes; if that was the only one, the capture interface disappears too.
        playback.back() = duplexSetting(formats.playback.back(), speed);
        capture.pop_back();
    } else if (product.dialect == Dialect::SplitFunctions) {
        capture.pop_back();
    }

    Configuration layout;
    if (product.dialect == Dialect::SecondEditionFirst && playback.size() > 1) {
        layout = secondEditionPlayback(playback);
    }
    layout.push_back({idle(InterfaceKind::AudioControl)});
    for (const Interface& streaming : {playback, capture}) {
        // A size of 1 means that just the idle setting is there.
        if (streaming.size() > 1) {
            layout.push_back(streaming);
        }
    }
    addMidiAndButtons(layout, product, speed);
    if (product.dialect == Dialect::SplitFunctions) {
        // Fills the gap with idle vendor interfaces, so that the push after it lands on number 10.
        // This has to come after the MIDI and button interfaces, which would otherwise get numbers
        // above it. At most six interfaces exist by now, so the resize does not cut any off.
        layout.resize(kDistantCaptureInterface, {idle(InterfaceKind::Vendor)});
        layout.push_back({idle(InterfaceKind::AudioStreaming), lastCapture});
    }
    return layout;
}

Configuration configurationLayout(const Product& product, const Formats& formats, Speed speed) {
    if (product.family == Family::AudioClass) {
        return audioClassLayout(product, formats, speed);
    }
    if (product.family == Family::IsocProtocol) {
        return isocProtocolLayout(product, formats, speed);
    }
    // At full speed a product of this family falls through to the duplex layout, as does any
    // family not named here.
    if (product.family == Family::BulkProtocol && speed == Speed::High) {
        return bulkProtocolLayout(product, formats);
    }
    return vendorDuplexLayout(product, formats, speed);
}

}  // namespace

std::vector<Configuration> layoutOf(const Product& product, Speed speed) {
    std::vector<Configuration> layout;
    layout.reserve(product.configurations.size());
    // The index picks the formats and also sets the order, from which descriptorsOf numbers the
    // configurations.
    for (size_t index = 0; index < product.configurations.size(); ++index) {
        layout.push_back(configurationLayout(product, product.formatsAt(speed, index), speed));
    }
    return layout;
}

}  // namespace sim
