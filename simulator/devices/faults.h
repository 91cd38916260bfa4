// What a device does wrong on demand. Owned by an AudioDevice, and used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "simulator/usb/usb_device.h"

namespace sim {

class Faults {
public:
    static constexpr uint32_t kForever = UINT32_MAX;

    // Lets `skipped` control transfers pass, then ends `count` of them with the handshake instead of carrying them out.
    // Handshake::Nak is a time-out.
    void failControl(uint32_t skipped, Handshake handshake, uint32_t count = 1) {
        mControl = {skipped, count, handshake};
    }

    // The endpoint's next `count` transactions end with the handshake, and their data is lost.
    void failPackets(uint8_t endpoint, Handshake handshake, uint32_t count = 1) {
        mPackets[endpoint] = {0, count, handshake};
    }

    // The IN endpoint's next `count` packets are cut or padded to this length.
    void resizePackets(uint8_t endpoint, size_t length, uint32_t count = 1) { mSizes[endpoint] = {length, count}; }

    // These have the last word on every answer and on every packet for the host, after the firmware has made it.
    std::function<void(const SetupPacket& setup, Handshake& handshake, Bytes& answer)> tamperWithControl;
    std::function<void(uint8_t endpoint, Handshake& handshake, Bytes& packet)> tamperWithPacket;

    // --- The firmware's side ---

    std::optional<Handshake> nextControlFailure() { return mControl.next(); }
    std::optional<Handshake> nextPacketFailure(uint8_t endpoint);
    void spoil(uint8_t endpoint, Handshake& handshake, Bytes& packet);

private:
    struct Failure {
        uint32_t skipped = 0;
        uint32_t count = 0;
        Handshake handshake = Handshake::Stall;

        std::optional<Handshake> next();
    };

    struct Resize {
        size_t length = 0;
        uint32_t count = 0;
    };

    Failure mControl;
    std::map<uint8_t, Failure> mPackets;
    std::map<uint8_t, Resize> mSizes;
};

}  // namespace sim
