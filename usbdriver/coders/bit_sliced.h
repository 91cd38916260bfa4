// The bit-sliced wire format, and the walk through a block that all forms of its coders share.
//
// A frame has an even and an odd half. A half starts with 24 units, one for each bit of a sample, the sign first. Bit b
// of a unit is lane b, which carries channel 2b in the even half and channel 2b + 1 in the odd one. A unit is a byte,
// or a little-endian 16-bit word in a stream of more than 16 channels.
//
// A form supplies the work on one frame:
//     template <size_t Channels> static void decodeFrame(const uint8_t* wire, uint32_t* samples);
//     template <size_t Channels> static void encodeFrame(const uint32_t* samples, uint8_t* wire);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "usbdriver/coders/coder_table.h"

constexpr size_t kUnitsPerSample = 24;
constexpr size_t kLanesPerByte = 8;

// From the device, each half is padded to 32 units.
template <size_t Channels>
struct SlicedInput {
    static constexpr size_t kUnitBytes = Channels > 2 * kLanesPerByte ? 2 : 1;
    static constexpr size_t kHalfBytes = 32 * kUnitBytes;
    static constexpr size_t kFrameBytes = 2 * kHalfBytes;
    static constexpr size_t kFrames = 512 / kFrameBytes;
};

// To the device, units are bytes and nothing is padded.
struct SlicedOutput {
    static constexpr size_t kHalfBytes = kUnitsPerSample;
    static constexpr size_t kFrameBytes = 2 * kHalfBytes;
    static constexpr size_t kFrames = 10;
};

template <size_t Channels, typename Form>
uint32_t decodeBitSliced(const DmaCoderJob* job) {
    using Block = SlicedInput<Channels>;
    constexpr uint32_t kSamples = Block::kFrames * Channels;
    if (job == nullptr || job->destination == nullptr) {
        return kSamples;
    }
    const auto* wire = static_cast<const uint8_t*>(job->source);
    auto* samples = static_cast<uint32_t*>(job->destination);
    if (wire == nullptr) {
        memset(samples, 0, kSamples * sizeof(*samples));
        return kSamples;
    }
    for (size_t frame = 0; frame < Block::kFrames; ++frame) {
        Form::template decodeFrame<Channels>(wire + frame * Block::kFrameBytes, samples + frame * Channels);
    }
    return kSamples;
}

template <size_t Channels>
uint32_t encodeSlicedBlock(const DmaCoderJob* job, auto encodeFrame) {
    using Block = SlicedOutput;
    constexpr uint32_t kSourceBytes = Block::kFrames * Channels * sizeof(uint32_t);
    if (job == nullptr || job->destination == nullptr) {
        return kSourceBytes;
    }
    const auto* samples = static_cast<const uint32_t*>(job->source);
    auto* wire = static_cast<uint8_t*>(job->destination);
    if (samples == nullptr) {
        memset(wire, 0, Block::kFrames * Block::kFrameBytes);
        return kSourceBytes;
    }
    for (size_t frame = 0; frame < Block::kFrames; ++frame) {
        encodeFrame(samples + frame * Channels, wire + frame * Block::kFrameBytes);
    }
    return kSourceBytes;
}

template <size_t Channels, typename Form>
uint32_t encodeBitSliced(const DmaCoderJob* job) {
    return encodeSlicedBlock<Channels>(
        job, [](const uint32_t* samples, uint8_t* wire) { Form::template encodeFrame<Channels>(samples, wire); });
}

// Eight channels as usual, and one stereo pair on a fifth lane whose frames begin half a frame late: the left sample
// takes the odd half, and the right one waits in the carry for the even half of the next frame.
template <size_t Channels, size_t Pair, typename Form>
uint32_t encodeStaggered(const DmaCoderJob* job) {
    return encodeSlicedBlock<Channels>(job, [job](const uint32_t* samples, uint8_t* wire) {
        constexpr size_t kPlainChannels = 8;
        std::array<uint32_t, kPlainChannels + 2> lanes;
        memcpy(lanes.data(), samples, kPlainChannels * sizeof(*samples));
        lanes[kPlainChannels] = *job->carry;
        lanes[kPlainChannels + 1] = samples[2 * Pair];
        *job->carry = samples[2 * Pair + 1];
        Form::template encodeFrame<kPlainChannels + 2>(lanes.data(), wire);
    });
}
