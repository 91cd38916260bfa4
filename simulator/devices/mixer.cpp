#include "simulator/devices/mixer.h"

#include "simulator/usb/little_endian.h"

namespace sim {

Handshake Mixer::answer(const SetupPacket& setup, Bytes& data) {
    return setup.type == RequestType::Class ? answerUnit(setup, data) : answerSwitch(setup, data);
}

int16_t& Mixer::control(uint8_t unit, uint8_t selector, uint8_t channel) {
    int16_t initial = 0;
    if (selector == kVolume) {
        initial = kDefaultVolume;
    } else if (selector == kSelection) {
        initial = 1;
    }
    return mControls.try_emplace({unit, selector, channel}, initial).first->second;
}

Handshake Mixer::answerUnit(const SetupPacket& setup, Bytes& data) {
    const uint8_t selector = highByte(setup.value);
    const size_t width = selector == kVolume ? sizeof(int16_t) : 1;
    int16_t& current = control(highByte(setup.index), selector, lowByte(setup.value));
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

Handshake Mixer::answerSwitch(const SetupPacket& setup, Bytes& data) {
    if (!setup.in && setup.request == kSetCurrent && data.size() == 1) {
        vendorSwitch(setup.index) = data[0];
    } else if (setup.in && setup.request == kGetCurrent) {
        data = {vendorSwitch(setup.index)};
    } else {
        return Handshake::Stall;
    }
    return Handshake::Ack;
}

}  // namespace sim
