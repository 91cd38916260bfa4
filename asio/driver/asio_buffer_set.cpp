#include "asio/driver/asio_buffer_set.h"

#include <algorithm>

namespace {

// A 24-bit sample fills the top of a host's word.
constexpr int32_t kJustificationBits = 8;

}  // namespace

void AsioBufferSet::prepare(uint32_t channelCount, uint32_t hostChannelCount, uint32_t frameCount, bool twoHalves) {
    const uint32_t hostChannels = std::max(channelCount, hostChannelCount);
    const size_t samples = size_t{channelCount} * frameCount;
    const size_t halfSamples = size_t{hostChannels} * frameCount;
    if (mInterleaved.size() < samples || mHalves[0].size() < halfSamples) {
        release();
        mHalves[0].resize(halfSamples);
        mHalves[1].resize(twoHalves ? halfSamples : 0);
        mSpare.resize(mHasSpare ? samples : 0);

        // Its size is the set's capacity, so it comes last: a failed allocation leaves an empty set.
        mInterleaved.resize(samples);
    }
    mChannels = channelCount;
    mHostChannels = hostChannels;
    mFrames = frameCount;
    for (std::vector<int32_t>* buffer : {&mHalves[0], &mHalves[1], &mInterleaved, &mSpare}) {
        std::ranges::fill(*buffer, 0);
    }
}

void AsioBufferSet::release() {
    *this = AsioBufferSet(mHasSpare);
}

int32_t* AsioBufferSet::channelBuffer(uint32_t half, uint32_t channel, bool wrap) {
    if (channel >= mHostChannels) {
        if (!wrap) {
            return mSpare.empty() ? nullptr : mSpare.data();
        }
        channel = 0;
    }
    return hasHalf(half) ? mHalves[half].data() + size_t{channel} * mFrames : nullptr;
}

void AsioBufferSet::deinterleave(uint32_t half) {
    if (!hasHalf(half)) {
        return;
    }
    const size_t stride = mChannels;
    for (uint32_t channel = 0; channel < mChannels; ++channel) {
        const int32_t* source = mInterleaved.data() + channel;
        for (int32_t& sample : std::span(channelBuffer(half, channel, true), mFrames)) {
            sample = *source;
            source += stride;
        }
    }

    // A host may process in place, and would hear its own leftovers on a channel that the device lacks.
    for (uint32_t channel = mChannels; channel < mHostChannels; ++channel) {
        std::ranges::fill(std::span(channelBuffer(half, channel, true), mFrames), 0);
    }
}

std::span<const int32_t> AsioBufferSet::interleaveOutput(uint32_t half) {
    if (!hasHalf(half)) {
        return interleaved();
    }
    const size_t stride = mChannels;
    for (uint32_t channel = 0; channel < mChannels; ++channel) {
        int32_t* destination = mInterleaved.data() + channel;
        for (const int32_t sample : std::span(channelBuffer(half, channel, true), mFrames)) {
            *destination = sample >> kJustificationBits;
            destination += stride;
        }
    }
    return interleaved();
}
