// The size of one direction's samples and frames on an isochronous pipe. Plain data, owned by ZkDevice and written
// only while no stream runs.
#pragma once

#include <cstdint>

#include "shared/product_lists.h"

struct SampleFormat {
    // What the mix buffer holds.
    static constexpr uint32_t kChunkSamples = 65536;

    constexpr SampleFormat() { set(2, 16); }

    constexpr void set(uint32_t channelCount, uint32_t bits) {
        channels = channelCount;
        sampleBytes = bytesPerSample(bits);
        frameBytes = sampleBytes * channels;
        framesPerChunk = kChunkSamples / (channels != 0 ? channels : 2);
    }

    uint32_t frameBytes = 0;
    uint32_t sampleBytes = 0;
    uint32_t channels = 0;
    uint32_t framesPerChunk = 0;
};
