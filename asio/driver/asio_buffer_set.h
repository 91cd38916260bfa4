// The double buffers of one direction that a host gets from createBuffers, and the interleaved block through which
// they meet a sample ring. The driver object owns one set per direction; only `prepare` and `release` touch the heap.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class AsioBufferSet {
public:
    explicit AsioBufferSet(bool withSpare) : mHasSpare(withSpare) {}

    // Keeps buffers that are large enough already. All are silent afterwards. A host sees channels in pairs, so it may
    // be given more than the rings carry: those have blocks of their own in each half, which nobody reads and which
    // stay silent for inputs.
    void prepare(uint32_t channelCount, uint32_t hostChannelCount, uint32_t frameCount, bool twoHalves);
    void release();

    uint32_t channels() const { return mChannels; }
    uint32_t frames() const { return mFrames; }

    // A channel beyond the host's is channel 0 with `wrap`, and else the spare buffer, if the set has one.
    int32_t* channelBuffer(uint32_t half, uint32_t channel, bool wrap);

    // One period, frame after frame.
    std::span<int32_t> interleaved() { return std::span(mInterleaved).first(mChannels * mFrames); }

    void deinterleave(uint32_t half);

    // Also turns the host's left-justified samples into the right-justified ones of a playback ring.
    std::span<const int32_t> interleaveOutput(uint32_t half);

private:
    bool hasHalf(uint32_t half) const { return half < mHalves.size() && !mHalves[half].empty(); }

    uint32_t mChannels = 0;
    uint32_t mHostChannels = 0;
    uint32_t mFrames = 0;

    // Channel after channel, the host's extra ones last.
    std::array<std::vector<int32_t>, 2> mHalves;
    std::vector<int32_t> mInterleaved;
    std::vector<int32_t> mSpare;
    bool mHasSpare = false;
};
