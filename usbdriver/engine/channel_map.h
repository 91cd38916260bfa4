// Says for each channel which channel feeds it, and which channels are silenced. ZkDevice has two: the input map is
// applied to every capture block, while the output map's first routes only choose the output converter.
//
// Routes, masks and the switch are single words that change at PASSIVE_LEVEL while the pass reads them, so a change
// takes effect from one block to the next. The description of the block belongs to the pass.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "shared/stream_state.h"

struct ChannelMap {
    static constexpr int32_t kPass = -1;
    static constexpr int32_t kSilence = 0;

    ChannelMap() { reset(); }

    // The identity, switched off and without a block.
    void reset();
    void setIdentity();
    void resetMasks();
    void silenceOnlyPair(uint32_t firstChannel);

    // Rewrites the block in place. A channel whose source is not among the block's channels is silent.
    void apply() const;

    // By destination channel.
    std::array<std::atomic<int32_t>, kMaxChannels> route;
    // By source channel: the bits that get through.
    std::array<std::atomic<int32_t>, kMaxChannels> mask;
    std::atomic<bool> enabled;

    std::atomic<uint32_t> channelCount;
    uint32_t frameCount = 0;
    int32_t* block = nullptr;
};
