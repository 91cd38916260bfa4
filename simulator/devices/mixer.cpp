/*
 * Answers the control requests that a host sends to feature units, selector units and vendor
 * switches. answer routes a request by its type and, for the class, by the unit number in the high
 * byte of wIndex; the unit handlers then check it against what the MixerUnits declare. Values live
 * in mControls, where the test's accessors reach the same entries, and in mSwitches. A stalled
 * request leaves existing values as they were.
 */
#include "simulator/devices/mixer.h"

#include <algorithm>
#include <bit>

#include "simulator/usb/little_endian.h"

namespace sim {

uint8_t FeatureUnit::channels() const {
    // Takes the highest bit set in any mask: mutes of 1 and volumes of 6 join to 7, whose width of
    // 3 gives channel 2. A unit without controls gives -1, which the next line raises to 0.
    const int highest = std::bit_width(static_cast<uint16_t>(mutes | volumes | automaticGains | loudnesses)) - 1;
    return static_cast<uint8_t>(std::max(highest, 0));
}

uint16_t FeatureUnit::channelsWith(uint8_t selector) const {
    switch (selector) {
    case Mixer::kMute:
        return mutes;
    case Mixer::kVolume:
        return volumes;
    case Mixer::kAutomaticGain:
        return automaticGains;
    case Mixer::kLoudness:
        return loudnesses;
    default:
        return 0;
    }
}

const FeatureUnit* MixerUnits::feature(uint8_t id) const {
    const auto found = std::ranges::find(features, id, &FeatureUnit::id);
    return found == features.end() ? nullptr : &*found;
}

const SelectorUnit* MixerUnits::selector(uint8_t id) const {
    const auto found = std::ranges::find(selectors, id, &SelectorUnit::id);
    return found == selectors.end() ? nullptr : &*found;
}

Handshake Mixer::answer(const SetupPacket& setup, Bytes& data, const MixerUnits& units) {
    if (setup.type != RequestType::Class) {
        return answerSwitch(setup, data);
    }
    const uint8_t unit = highByte(setup.index);
    if (const FeatureUnit* feature = units.feature(unit)) {
        return answerFeature(setup, data, *feature);
    }
    if (const SelectorUnit* selector = units.selector(unit)) {
        return answerSelector(setup, data, *selector);
    }
    return Handshake::Stall;
}

int16_t& Mixer::control(uint8_t unit, uint8_t selector, uint8_t channel) {
    int16_t initial = 0;
    if (selector == kVolume) {
        initial = kDefaultVolume;
    } else if (selector == kSelection) {
        initial = 1;
    }
    // The first use stores the default, and later uses keep the value. References into a map
    // outlast later insertions, so a caller may hold on to one.
    return mControls.try_emplace({unit, selector, channel}, initial).first->second;
}

Handshake Mixer::answerFeature(const SetupPacket& setup, Bytes& data, const FeatureUnit& unit) {
    const uint8_t selector = highByte(setup.value);
    const uint8_t channel = lowByte(setup.value);
    const uint16_t declared = unit.channelsWith(selector);
    const size_t width = selector == kVolume ? sizeof(int16_t) : 1;
    // Only a write may address all channels at once; a read from 0xFF goes on to the check below
    // and is stalled.
    if (channel == kAllChannels && declared != 0 && !setup.in && setup.request == kSetCurrent) {
        return setAllChannels(unit.id, selector, declared, width, data);
    }
    // The range comes first, because a shift by a large channel number would be undefined. With
    // volumes of 6, channel 2 passes and channel 0 is stalled.
    if (channel >= 16 || (declared >> channel & 1) == 0) {
        return Handshake::Stall;
    }
    int16_t& current = control(unit.id, selector, channel);
    if (!setup.in && setup.request == kSetCurrent && data.size() >= width) {
        current = static_cast<int16_t>(fromLittleEndian(std::span(data).first(width)));
    } else if (setup.in && setup.request == kGetCurrent) {
        data = toLittleEndian(static_cast<uint16_t>(current), width);
    } else if (setup.in && selector == kVolume && (setup.request == kGetMinimum || setup.request == kGetMaximum)) {
        const int16_t bound = setup.request == kGetMinimum ? kLowestVolume : kHighestVolume;
        data = toLittleEndian(static_cast<uint16_t>(bound), width);
    } else {
        return Handshake::Stall;
    }
    return Handshake::Ack;
}

Handshake Mixer::setAllChannels(uint8_t unit, uint8_t selector, uint16_t channels, size_t width, const Bytes& data) {
    // Checked before anything is written, so that a stall changes no channel. Stereo volumes need
    // 2 * 2 = 4 bytes, two for channel 1 and then two for channel 2.
    if (data.size() != width * std::popcount(channels)) {
        return Handshake::Stall;
    }
    size_t offset = 0;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        if ((channels >> channel & 1) != 0) {
            control(unit, selector, channel) =
                static_cast<int16_t>(fromLittleEndian(std::span(data).subspan(offset, width)));
            offset += width;
        }
    }
    return Handshake::Ack;
}

// A selector unit has one control, which wValue does not name.
Handshake Mixer::answerSelector(const SetupPacket& setup, Bytes& data, const SelectorUnit& unit) {
    if (setup.value != 0) {
        return Handshake::Stall;
    }
    int16_t& current = control(unit.id, kSelection, 0);
    // With three inputs, 1 to 3 are taken, while 0 and 4 end in the stall below.
    if (!setup.in && setup.request == kSetCurrent && data.size() == 1 && data[0] >= 1 && data[0] <= unit.inputs) {
        current = data[0];
    } else if (setup.in && setup.request == kGetCurrent) {
        data = {static_cast<uint8_t>(current)};
    } else {
        return Handshake::Stall;
    }
    return Handshake::Ack;
}

Handshake Mixer::answerSwitch(const SetupPacket& setup, Bytes& data) {
    if (!setup.in && setup.request == kSetCurrent && data.size() == 1) {
        // The whole index picks the switch, and one that was never written reads as 0.
        vendorSwitch(setup.index) = data[0];
    } else if (setup.in && setup.request == kGetCurrent) {
        data = {vendorSwitch(setup.index)};
    } else {
        return Handshake::Stall;
    }
    return Handshake::Ack;
}

}  // namespace sim
