#include "usbdriver/kernel/midi_client_connection.h"

#include <utility>

bool MidiClientConnection::connect(const MidiClientRecord& record) {
    const SpinLockGuard guard(mLock);
    if (mRecord.context != nullptr) {
        return false;
    }
    mRecord = record;
    mInput.open();
    return true;
}

bool MidiClientConnection::release() {
    mInput.close();
    const SpinLockGuard guard(mLock);
    return std::exchange(mRecord, {}).context != nullptr;
}

MidiClientRecord MidiClientConnection::snapshot() {
    const SpinLockGuard guard(mLock);
    return mRecord;
}

void MidiClientConnection::notify(uint32_t code) {
    const MidiClientRecord client = snapshot();
    if (client.notify != nullptr) {
        client.notify(client.context, code, 0);
    }
}

void MidiClientConnection::deliverPacket(MidiInCallback callback, const uint8_t* packet) {
    const UsageGate::Use connected(mInput);
    const MidiClientRecord client = snapshot();
    const MidiClientRecord::PacketCallback packetIn = client.packetIn[static_cast<size_t>(callback)];
    if (connected && packetIn != nullptr) {
        packetIn(client.context, packet);
    }
}

void MidiClientConnection::deliverBytes(const uint8_t* bytes, uint32_t count) {
    const UsageGate::Use connected(mInput);
    const MidiClientRecord client = snapshot();
    if (connected && client.bytesIn != nullptr) {
        client.bytesIn(client.context, bytes, count);
    }
}
