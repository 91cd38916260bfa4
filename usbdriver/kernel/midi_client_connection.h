// The one outside client of the MIDI child's private interface, or none. A member of ZkKernelDevice. Everything here
// may be called at up to DISPATCH_LEVEL, from any thread.
#pragma once

#include <cstdint>

#include "shared/kernel/spin_lock.h"
#include "shared/kernel/usage_gate.h"
#include "shared/midi_client.h"

// Which of the client's packet callbacks is meant.
enum class MidiInCallback : uint8_t { First, Second, Third };

class MidiClientConnection {
public:
    // False when there is a client already.
    bool connect(const MidiClientRecord& record);
    // False when there was none. At PASSIVE_LEVEL it waits for the input that is being delivered.
    bool release();

    // Null without a client.
    void* context() { return snapshot().context; }

    // The client may release the connection from within this callback.
    void notify(uint32_t code);
    void deliverPacket(MidiInCallback callback, const uint8_t* packet);
    void deliverBytes(const uint8_t* bytes, uint32_t count);

private:
    MidiClientRecord snapshot();

    SpinLock mLock;
    MidiClientRecord mRecord;
    UsageGate mInput;
};
