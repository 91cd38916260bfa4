// A device's feature and selector units, and the switches that some products have beside them. A control that the
// device's descriptors do not declare is stalled, as firmware does. Owned by an AudioDevice, and used by one thread at
// a time.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "simulator/usb/usb_device.h"

namespace sim {

// The requests of the USB Audio class.
inline constexpr uint8_t kSetCurrent = 0x01;
inline constexpr uint8_t kGetCurrent = 0x81;
inline constexpr uint8_t kGetMinimum = 0x82;
inline constexpr uint8_t kGetMaximum = 0x83;

// A feature unit's controls, by channel: bit n stands for channel n, and channel 0 is the master.
struct FeatureUnit {
    uint8_t id = 0;
    uint16_t mutes = 0;
    uint16_t volumes = 0;
    uint16_t automaticGains = 0;
    uint16_t loudnesses = 0;

    // The highest channel that has a control.
    uint8_t channels() const;
    // The channels that have this control, by its selector.
    uint16_t channelsWith(uint8_t selector) const;
};

struct SelectorUnit {
    uint8_t id = 0;
    uint8_t inputs = 0;  // Selected by their number, from 1.
};

// The units of a product's audio control interface that the host can work.
struct MixerUnits {
    std::vector<FeatureUnit> features;
    std::vector<SelectorUnit> selectors;

    const FeatureUnit* feature(uint8_t id) const;
    const SelectorUnit* selector(uint8_t id) const;
};

// Empty for a product that has none.
const MixerUnits& mixerUnitsOf(UsbId id);

class Mixer {
public:
    // Volumes are in 1/256 dB.
    static constexpr int16_t kLowestVolume = -60 * 256;
    static constexpr int16_t kDefaultVolume = -6 * 256;
    static constexpr int16_t kHighestVolume = 6 * 256;

    // The controls by unit ID, to read or to set. Channel 0 is the master.
    int16_t& volume(uint8_t unit, uint8_t channel) { return control(unit, kVolume, channel); }
    int16_t& mute(uint8_t unit) { return control(unit, kMute, 0); }
    int16_t& selection(uint8_t unit) { return control(unit, kSelection, 0); }  // Counts from 1.

    // The byte behind the vendor requests to the interface that have this index.
    uint8_t& vendorSwitch(uint16_t index) { return mSwitches[index]; }

    // A class or vendor request to an interface, on a device that has these units.
    Handshake answer(const SetupPacket& setup, Bytes& data, const MixerUnits& units);

    // The control selectors of a feature unit that a simulated device may have.
    static constexpr uint8_t kMute = 1;
    static constexpr uint8_t kVolume = 2;
    static constexpr uint8_t kAutomaticGain = 7;
    static constexpr uint8_t kLoudness = 10;

private:
    static constexpr uint8_t kSelection = 0;
    // A request to this channel addresses every channel that has the control, one value after another.
    static constexpr uint8_t kAllChannels = 0xFF;

    int16_t& control(uint8_t unit, uint8_t selector, uint8_t channel);
    Handshake answerFeature(const SetupPacket& setup, Bytes& data, const FeatureUnit& unit);
    Handshake setAllChannels(uint8_t unit, uint8_t selector, uint16_t channels, size_t width, const Bytes& data);
    Handshake answerSelector(const SetupPacket& setup, Bytes& data, const SelectorUnit& unit);
    Handshake answerSwitch(const SetupPacket& setup, Bytes& data);

    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, int16_t> mControls;
    std::map<uint16_t, uint8_t> mSwitches;
};

}  // namespace sim
