// The block that a real-time client shares with the USB driver: its playback ring and the buffer-switch handshake.
//
// The client owns the block and the driver maps it while the client is attached. No lock guards it:
// - The client resets the block, attaches it, and sets mClientReady once it can be woken.
// - The driver's next pass sets rtsFramePosIn and the ring's count to the capture position, so that playback and
//   capture count in step. Every stream start does this anew.
// - After each pass the driver wakes the client if a period of capture lies beyond rtsFramePosIn.
// - The client reads that period, advances rtsFramePosIn and writes as many frames into its ring.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "shared/audio_sm.h"

struct ClientSM {
    static constexpr int32_t kNotAttached = -1;

    // What the owner does before each attach.
    void reset(uint32_t channels, uint32_t rate, uint32_t triggerFrames) {
        playbackRing.initAudioSM(channels, rate);
        mTriggerFrames = triggerFrames;
        rtsFramePosIn = kNotAttached;
        mClientReady = 0;
        mTriggerTime = 0;
    }

    AudioSM playbackRing;
    std::atomic<uint32_t> mTriggerFrames;  // The client's period.
    std::atomic<int32_t> rtsFramePosIn;    // The capture position that the client reads next.
    std::atomic<uint32_t> mClientReady;
    // The performance counter at the first wake that the client has not served. The client clears it.
    std::atomic<int64_t> mTriggerTime;
};

static_assert(sizeof(ClientSM) == 528568 && offsetof(ClientSM, mTriggerFrames) == 0x810A0 &&
              offsetof(ClientSM, rtsFramePosIn) == 0x810A4 && offsetof(ClientSM, mClientReady) == 0x810A8 &&
              offsetof(ClientSM, mTriggerTime) == 0x810B0);
