// A device's MIDI sockets, and the control byte that travels with its MIDI data. Owned by an AudioDevice, and used by
// one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "simulator/usb/usb_device.h"

namespace sim {

// How MIDI travels on an endpoint.
enum class MidiForm : uint8_t {
    TwoPorts,     // Four bytes for each port, then the control byte.
    OnePort,      // Eight bytes for the first port, then the control byte.
    ClassEvents,  // The four-byte events of the USB MIDI class, which tests send and receive as they are, on port 0.
};

class MidiJacks {
public:
    static constexpr size_t kPorts = 2;

    // --- The test's side. Ports count from 0. ---

    // Queues bytes for the host, which gets one packet of them in each frame.
    void send(std::span<const uint8_t> bytes, size_t port = 0);

    // Queues a packet of any length and content, ahead of such bytes.
    void sendPacket(Bytes packet) { mPackets.push_back(std::move(packet)); }

    // What the host has sent, and the bus frame in which each of those bytes came.
    const Bytes& received(size_t port = 0) const { return mReceived.at(port); }
    const std::vector<uint32_t>& arrivalFrames(size_t port = 0) const { return mArrivalFrames.at(port); }

    // The values that the control byte has had, without its repeats.
    const Bytes& controlBytes() const { return mControlBytes; }

    // The words that those values have clocked into a serial codec.
    std::vector<uint16_t> serialWords() const;

    // --- The firmware's side ---

    void beginFrame(uint32_t frame);
    Handshake writePacket(std::span<const uint8_t> packet, MidiForm form);
    Handshake readPacket(Bytes& packet, MidiForm form);

    // A byte of a vendor packet or of a bulk block, which may be the filler.
    void takeByte(uint8_t byte, size_t port = 0);
    void takeControlByte(uint8_t byte);

private:
    void keep(uint8_t byte, size_t port);
    void moveQueued(size_t port, std::span<uint8_t> slots);

    uint32_t mFrame = 0;
    bool mWrittenInFrame = false;
    bool mReadInFrame = false;
    std::array<std::deque<uint8_t>, kPorts> mQueued;
    std::deque<Bytes> mPackets;
    std::array<Bytes, kPorts> mReceived;
    std::array<std::vector<uint32_t>, kPorts> mArrivalFrames;
    Bytes mControlBytes;
};

}  // namespace sim
