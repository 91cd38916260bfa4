/*
 * Turns a vendor request into a read or a write of VendorRegisters. The request code picks the
 * handler, and there the direction and the index of the setup packet pick the register. A read
 * replaces the data, while a write takes its value from the setup packet itself and leaves the
 * data alone. Whatever matches no case is stalled and changes nothing.
 */
#include "simulator/devices/vendor_registers.h"

#include "simulator/usb/little_endian.h"

namespace sim {
namespace {

constexpr uint8_t kChipRequest = 'A';
constexpr uint8_t kStatusRequest = 'I';
constexpr uint8_t kVersionRequest = 'V';

// The indexes of the status request.
constexpr uint16_t kStatusByte = 0;
constexpr uint16_t kCpldByte = 1;
constexpr uint16_t kDigitalOutSelector = 2;

// The indexes of the chip request.
constexpr uint16_t kSpdifTransmitter = 0x0101;
constexpr uint16_t kFirstCodec = 0x0102;
constexpr uint16_t kSecondCodec = 0x0106;

Handshake answerStatus(VendorRegisters& registers, const SetupPacket& setup, Bytes& data) {
    if (setup.in && setup.index == kStatusByte) {
        // The signal bit is worked out at each read: a status of 0x02 reads as 0x06 while the
        // input rate is 48,000, and as 0x02 once it is 0.
        const uint8_t signal = registers.digitalInputRate != 0 ? VendorRegisters::kSignalPresent : 0;
        data = {static_cast<uint8_t>(registers.status | signal)};
    } else if (!setup.in && setup.index == kStatusByte) {
        registers.status = static_cast<uint8_t>(lowByte(setup.value) & ~VendorRegisters::kSignalPresent);
    } else if (!setup.in && setup.index == kCpldByte) {
        registers.cpldByte = lowByte(setup.value);
    } else if (!setup.in && setup.index == kDigitalOutSelector) {
        registers.digitalOutSelector = setup.value;
    } else {
        return Handshake::Stall;
    }
    return Handshake::Ack;
}

Handshake answerChip(VendorRegisters& registers, const SetupPacket& setup, Bytes& data) {
    constexpr uint32_t kCodecValueBits = 9;
    const uint8_t spdifRegister = highByte(setup.value);
    if (setup.index == kSpdifTransmitter && spdifRegister < registers.spdif.size()) {
        if (setup.in) {
            // A read runs from the named register to the last one, so register 30 returns two
            // bytes and register 0 all 32.
            data.assign(registers.spdif.begin() + spdifRegister, registers.spdif.end());
        } else {
            registers.spdif[spdifRegister] = lowByte(setup.value);
        }
    } else if (!setup.in && (setup.index == kFirstCodec || setup.index == kSecondCodec)) {
        auto& codec = registers.codecs[setup.index == kFirstCodec ? 0 : 1];
        // The upper seven bits name the register and the lower nine are its value: 0x0655 puts
        // 0x055 in register 3.
        codec[static_cast<uint8_t>(setup.value >> kCodecValueBits)] = setup.value % (1U << kCodecValueBits);
    } else {
        return Handshake::Stall;
    }
    return Handshake::Ack;
}

uint8_t pairsOf(const std::vector<Format>& formats) {
    // Only the first format counts: one of 8 channels gives 4, and a direction without formats
    // gives 0.
    return formats.empty() ? 0 : static_cast<uint8_t>(formats.front().channels / 2);
}

Bytes firmwareIdentity(const VendorRegisters& registers, const Product& product) {
    Bytes identity(registers.firmwareVersion.begin(), registers.firmwareVersion.end());
    if (product.has(kReportsChannels)) {
        identity.push_back(pairsOf(product.configurations.front().playback));
        identity.push_back(pairsOf(product.configurations.front().capture));
    } else {
        // The 0 stands where the other form has its playback pairs. The text follows without a
        // terminator, so the default identity has 3 + 1 + 11 = 15 bytes.
        identity.push_back(0);
        identity.insert(identity.end(), registers.firmwareId.begin(), registers.firmwareId.end());
    }
    return identity;
}

}  // namespace

void VendorRegisters::powerOn() {
    // The input rate and the firmware's identity are left as they are, since they do not come from
    // the host.
    status = kInternalClock;
    cpldByte.reset();
    digitalOutSelector.reset();
    spdif = {};
    codecs = {};
}

Handshake VendorRegisters::answer(const SetupPacket& setup, Bytes& data, const Product& product) {
    if (setup.request == kStatusRequest) {
        return answerStatus(*this, setup, data);
    }
    if (setup.request == kChipRequest) {
        return answerChip(*this, setup, data);
    }
    if (setup.request == kVersionRequest && setup.in) {
        data = firmwareIdentity(*this, product);
        return Handshake::Ack;
    }
    return Handshake::Stall;
}

}  // namespace sim
