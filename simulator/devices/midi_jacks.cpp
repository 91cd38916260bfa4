/*
 * Carries MIDI bytes between a test and the simulated bus. Bytes from send wait by port in mQueued
 * until readPacket packs them for the host; writePacket unpacks the host's packets and stores each
 * byte with the frame of its arrival. beginFrame has to run at the start of each frame, since it
 * alone reopens the one read and one write that a frame allows. Control bytes are kept apart, and
 * serialWords decodes them afterwards.
 */
#include "simulator/devices/midi_jacks.h"

#include <algorithm>
#include <utility>

namespace sim {
namespace {

constexpr uint8_t kFiller = 0xFD;
constexpr size_t kDataBytes = 8;
constexpr size_t kVendorPacketSize = kDataBytes + 1;
constexpr size_t kClassPacketSize = 64;

size_t slotsPerPort(MidiForm form) {
    return form == MidiForm::OnePort ? kDataBytes : kDataBytes / MidiJacks::kPorts;
}

}  // namespace

void MidiJacks::send(std::span<const uint8_t> bytes, size_t port) {
    mQueued.at(port).insert(mQueued.at(port).end(), bytes.begin(), bytes.end());
}

// The codec takes a bit at each rising edge of the clock while it is selected, and the word when it is let go.
std::vector<uint16_t> MidiJacks::serialWords() const {
    constexpr uint8_t kClock = 0x80;
    constexpr uint8_t kData = 0x40;
    constexpr uint8_t kNotSelected = 0x20;
    constexpr uint32_t kWordBits = 16;
    std::vector<uint16_t> words;
    uint32_t word = 0;
    uint32_t bits = 0;
    uint8_t previous = kClock | kNotSelected;
    for (const uint8_t lines : mControlBytes) {
        if ((lines & kNotSelected) != 0) {
            // A word counts only if exactly 16 bits came while selected; any other number is
            // dropped, and the count restarts at 0 either way.
            if (std::exchange(bits, 0) == kWordBits) {
                words.push_back(static_cast<uint16_t>(word));
            }
        } else if ((lines & ~previous & kClock) != 0) {
            word = word << 1U | ((lines & kData) != 0 ? 1U : 0U);
            ++bits;
        }
        previous = lines;
    }
    return words;
}

void MidiJacks::beginFrame(uint32_t frame) {
    mFrame = frame;
    mWrittenInFrame = false;
    mReadInFrame = false;
}

// Taking one packet in each frame is what holds the host to the speed of a MIDI cable.
Handshake MidiJacks::writePacket(std::span<const uint8_t> packet, MidiForm form) {
    // The frame's turn is used up even if the packet is then stalled for its size.
    if (std::exchange(mWrittenInFrame, true)) {
        return Handshake::Nak;
    }
    if (form == MidiForm::ClassEvents) {
        for (const uint8_t byte : packet) {
            keep(byte, 0);
        }
        return Handshake::Ack;
    }
    if (packet.size() != kVendorPacketSize) {
        return Handshake::Stall;
    }
    for (size_t slot = 0; slot < kDataBytes; ++slot) {
        // With two ports, slot 5 belongs to port 5 / 4 = 1; with one, slots 0 to 7 all belong to
        // port 0.
        takeByte(packet[slot], slot / slotsPerPort(form));
    }
    takeControlByte(packet.back());
    return Handshake::Ack;
}

Handshake MidiJacks::readPacket(Bytes& packet, MidiForm form) {
    const bool hasBytes = !mQueued[0].empty() || (form == MidiForm::TwoPorts && !mQueued[1].empty());
    // The order matters: a read that finds nothing must not set the flag, so that bytes queued
    // later in the same frame can still go out.
    if ((!hasBytes && mPackets.empty()) || std::exchange(mReadInFrame, true)) {
        return Handshake::Nak;
    }
    if (!mPackets.empty()) {
        packet = std::move(mPackets.front());
        mPackets.pop_front();
    } else if (form == MidiForm::ClassEvents) {
        // A packet of the full size would not end the host's transfer.
        constexpr size_t kEventSize = 4;
        packet.resize(std::min(mQueued[0].size(), kClassPacketSize - kEventSize));
        moveQueued(0, packet);
    } else {
        // Slots that moveQueued does not reach stay filler, as does the control byte at the end.
        packet.assign(kVendorPacketSize, kFiller);
        const size_t slots = slotsPerPort(form);
        for (size_t port = 0; port < kDataBytes / slots; ++port) {
            moveQueued(port, std::span(packet).subspan(port * slots, slots));
        }
    }
    return Handshake::Ack;
}

void MidiJacks::takeByte(uint8_t byte, size_t port) {
    if (byte != kFiller) {
        keep(byte, port);
    }
}

void MidiJacks::takeControlByte(uint8_t byte) {
    // A repeat holds no clock edge, so serialWords loses nothing by its absence.
    if (mControlBytes.empty() || mControlBytes.back() != byte) {
        mControlBytes.push_back(byte);
    }
}

void MidiJacks::keep(uint8_t byte, size_t port) {
    mReceived[port].push_back(byte);
    mArrivalFrames[port].push_back(mFrame);
}

void MidiJacks::moveQueued(size_t port, std::span<uint8_t> slots) {
    std::deque<uint8_t>& queued = mQueued[port];
    const auto count = std::min(std::ssize(queued), std::ssize(slots));
    std::copy_n(queued.begin(), count, slots.begin());
    queued.erase(queued.begin(), queued.begin() + count);
}

}  // namespace sim
