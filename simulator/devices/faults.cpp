/*
 * Plays out the planned failures: next uses up one step of a plan per call, and spoil alters a
 * finished packet.
 */
#include "simulator/devices/faults.h"

namespace sim {

// With 2 skipped and a count of 1, four calls give nothing, nothing, the handshake, nothing.
std::optional<Handshake> Faults::Failure::next() {
    if (skipped > 0) {
        --skipped;
        return std::nullopt;
    }
    if (count == 0) {
        return std::nullopt;
    }
    --count;
    return handshake;
}

std::optional<Handshake> Faults::nextPacketFailure(uint8_t endpoint) {
    const auto failure = mPackets.find(endpoint);
    return failure == mPackets.end() ? std::nullopt : failure->second.next();
}

void Faults::spoil(uint8_t endpoint, Handshake& handshake, Bytes& packet) {
    const auto resize = mSizes.find(endpoint);
    // A packet that is not acknowledged leaves the count for a later one.
    if (handshake == Handshake::Ack && resize != mSizes.end() && resize->second.count > 0) {
        --resize->second.count;
        packet.resize(resize->second.length);
    }
    if (tamperWithPacket) {
        tamperWithPacket(endpoint, handshake, packet);
    }
}

}  // namespace sim
