// Between a wave stream's packed PCM and the rings' 32-bit samples. Nothing here allocates or waits.
#pragma once

#include <cstdint>

struct PcmLayout {
    uint32_t channels = 0;
    uint32_t bits = 0;

    // 0 for a width that no stream may have.
    constexpr uint32_t bytesPerSample() const { return bits == 16 || bits == 24 || bits == 32 ? bits / 8 : 0; }
    constexpr uint32_t bytesPerFrame() const { return channels * bytesPerSample(); }

    bool operator==(const PcmLayout&) const = default;
};

// Packs the first channels of each ring frame, and spoils `samples` on the way. Both functions give silence when the
// stream has more channels than the ring.
void encodeStreamSamples(uint32_t frames, int32_t* samples, uint32_t ringChannels, uint8_t* pcm, PcmLayout layout);

// Unpacks into left-justified ring frames, whose further channels are silent.
void decodeStreamSamples(uint32_t frames, const uint8_t* pcm, PcmLayout layout, int32_t* samples,
                         uint32_t ringChannels);

// Into the form that playback rings hold.
void rightJustifySamples(int32_t* samples, uint32_t count);
