// A device's feature and selector units, and the switches that some products have beside them. Every control that the
// host names exists. Owned by an AudioDevice, and used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>

#include "simulator/usb/usb_device.h"

namespace sim {

// The requests of the USB Audio class.
inline constexpr uint8_t kSetCurrent = 0x01;
inline constexpr uint8_t kGetCurrent = 0x81;
inline constexpr uint8_t kGetMinimum = 0x82;
inline constexpr uint8_t kGetMaximum = 0x83;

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

    // A class or vendor request to an interface.
    Handshake answer(const SetupPacket& setup, Bytes& data);

private:
    static constexpr uint8_t kSelection = 0;
    static constexpr uint8_t kMute = 1;
    static constexpr uint8_t kVolume = 2;

    int16_t& control(uint8_t unit, uint8_t selector, uint8_t channel);
    Handshake answerUnit(const SetupPacket& setup, Bytes& data);
    Handshake answerSwitch(const SetupPacket& setup, Bytes& data);

    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, int16_t> mControls;
    std::map<uint16_t, uint8_t> mSwitches;
};

}  // namespace sim
