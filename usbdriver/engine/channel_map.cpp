#include "usbdriver/engine/channel_map.h"

#include <algorithm>
#include <span>

namespace {

// What one destination channel gets: frame[source] & mask.
struct Feed {
    uint32_t source;
    int32_t mask;
};

// The usual map moves nothing and silences a pair at most, so it need not touch the other channels.
void maskInPlace(std::span<const Feed> feeds, int32_t* block, uint32_t frames) {
    for (const Feed feed : feeds) {
        if (feed.mask == ChannelMap::kPass) {
            continue;
        }
        for (size_t frame = 0; frame < frames; ++frame) {
            block[frame * feeds.size() + feed.source] &= feed.mask;
        }
    }
}

void reorder(std::span<const Feed> feeds, int32_t* block, uint32_t frames) {
    std::array<int32_t, kMaxChannels> original;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        std::copy_n(block, feeds.size(), original.begin());
        for (const Feed feed : feeds) {
            *block++ = original[feed.source] & feed.mask;
        }
    }
}

}  // namespace

void ChannelMap::reset() {
    setIdentity();
    enabled = false;
    channelCount = 0;
    frameCount = 0;
    block = nullptr;
}

void ChannelMap::setIdentity() {
    for (uint32_t channel = 0; channel < kMaxChannels; ++channel) {
        route[channel] = static_cast<int32_t>(channel);
    }
    resetMasks();
}

void ChannelMap::resetMasks() {
    std::fill(mask.begin(), mask.end(), kPass);
}

void ChannelMap::silenceOnlyPair(uint32_t firstChannel) {
    for (uint32_t channel = 0; channel < kMaxChannels; ++channel) {
        mask[channel] = channel == firstChannel || channel == firstChannel + 1 ? kSilence : kPass;
    }
}

void ChannelMap::apply() const {
    const uint32_t channels = channelCount;
    if (block == nullptr || channels > kMaxChannels) {
        return;
    }

    std::array<Feed, kMaxChannels> feeds;
    bool movesChannels = false;
    for (uint32_t channel = 0; channel < channels; ++channel) {
        const auto source = static_cast<uint32_t>(route[channel]);
        feeds[channel] = source < channels ? Feed{source, mask[source]} : Feed{channel, kSilence};
        movesChannels |= feeds[channel].source != channel;
    }

    if (movesChannels) {
        reorder({feeds.data(), channels}, block, frameCount);
    } else {
        maskInPlace({feeds.data(), channels}, block, frameCount);
    }
}
