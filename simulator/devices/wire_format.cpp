/*
 * Converts between frames of left-justified 32-bit samples and the bytes of the wire. The PCM pair
 * walks groups, channels, frames and bytes in that order, and a table of shifts places each byte,
 * so the same loops serve interleaved and channel-blocked data. The sliced pair turns each half of
 * a frame into units of one bit per channel and back, but a half has 32 units towards the host and
 * only 24 from it. Both pairs append to what the caller passes in.
 */
#include "simulator/devices/wire_format.h"

namespace sim {
namespace {

constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kSignBit = 31;
constexpr uint32_t kBlockedGroupSamples = 32;

// A sliced frame has a half for the even channels and one for the odd. Unit n of a half holds the n-th bit from the top
// of each of its channels; lane n of a unit is its bit n.
constexpr uint32_t kHalves = 2;
constexpr uint32_t kAudioUnitsPerHalf = 24;
constexpr uint32_t kCaptureUnitsPerHalf = 32;
constexpr uint8_t kJunk = 0x5A;

// Where each byte of a wire sample sits in the left-justified sample.
std::array<uint32_t, sizeof(int32_t)> shiftsOf(const PcmLayout& layout) {
    if (layout.order == ByteOrder::BigEndian) {
        return {24, 16, 8, 0};
    }
    if (layout.order == ByteOrder::MostLeastMiddle) {
        return {24, 8, 16, 0};
    }
    // Three bytes give shifts of 8, 16 and 24, which leaves the lowest byte of the sample 0. The
    // fourth shift is then 32 and must not be used; callers stop at bytesPerSample.
    const uint32_t lowest = 32 - kBitsPerByte * layout.bytesPerSample;
    return {lowest, lowest + 8, lowest + 16, lowest + 24};
}

size_t groupSize(const PcmLayout& layout) {
    return size_t{layout.framesPerGroup} * layout.channels * layout.bytesPerSample;
}

using Units = std::array<uint32_t, kAudioUnitsPerHalf>;

Units sliceHalf(const AudioFrame& frame, uint32_t half, uint32_t lanes) {
    Units units;
    // Lanes without a channel stay ones: with 5 lanes each unit starts as 0xFFFFFFE0, and the loop
    // can set only bits 0 to 4.
    units.fill(UINT32_MAX << lanes);
    for (uint32_t lane = 0; lane < lanes; ++lane) {
        const auto sample = static_cast<uint32_t>(frame[kHalves * lane + half]);
        for (uint32_t n = 0; n < kAudioUnitsPerHalf; ++n) {
            units[n] |= (sample >> (kSignBit - n) & 1U) << lane;
        }
    }
    return units;
}

// Rebuilds one channel from 24 units of a byte each, the top bit first. The low eight bits of the
// sample remain 0.
int32_t gatherLane(const uint8_t* units, uint32_t lane) {
    uint32_t sample = 0;
    for (uint32_t n = 0; n < kAudioUnitsPerHalf; ++n) {
        sample |= (uint32_t{units[n]} >> lane & 1U) << (kSignBit - n);
    }
    return static_cast<int32_t>(sample);
}

}  // namespace

void packPcm(std::span<const AudioFrame> frames, const PcmLayout& layout, Bytes& packet) {
    const auto shifts = shiftsOf(layout);
    // Frames that do not fill a last group are left out: 10 frames in groups of 4 make 2 groups.
    const size_t groups = frames.size() / layout.framesPerGroup;
    size_t at = packet.size();
    packet.resize(at + groups * groupSize(layout));
    for (size_t group = 0; group < groups; ++group) {
        for (uint32_t channel = 0; channel < layout.channels; ++channel) {
            for (const AudioFrame& frame : frames.subspan(group * layout.framesPerGroup, layout.framesPerGroup)) {
                for (uint32_t byte = 0; byte < layout.bytesPerSample; ++byte) {
                    packet[at++] = static_cast<uint8_t>(frame[channel] >> shifts[byte]);
                }
            }
        }
    }
}

bool unpackPcm(std::span<const uint8_t> packet, const PcmLayout& layout, std::vector<AudioFrame>& frames) {
    const auto shifts = shiftsOf(layout);
    size_t at = 0;
    // A group is read only if it is there in full, so a cut one adds no frames and leaves at short
    // of the packet's end. The layout needs channels and bytes, or at would never advance.
    while (at + groupSize(layout) <= packet.size()) {
        frames.resize(frames.size() + layout.framesPerGroup);
        for (uint32_t channel = 0; channel < layout.channels; ++channel) {
            for (AudioFrame& frame : std::span(frames).last(layout.framesPerGroup)) {
                uint32_t sample = 0;
                for (uint32_t byte = 0; byte < layout.bytesPerSample; ++byte) {
                    sample |= uint32_t{packet[at++]} << shifts[byte];
                }
                frame[channel] = static_cast<int32_t>(sample);
            }
        }
    }
    return at == packet.size();
}

PcmLayout blockedCaptureLayout(uint32_t channels) {
    // Eight channels make groups of 4 frames and 128 bytes, four to a block. The channel count has
    // to divide 32 for a group to hold all its samples.
    return {channels, 4, ByteOrder::LittleEndian, kBlockedGroupSamples / channels};
}

PcmLayout blockedPlaybackLayout(uint32_t channels) {
    return {channels, 3, ByteOrder::LittleEndian, kBlockedGroupSamples / channels};
}

size_t slicedFramesPerCaptureBlock(Unit unit) {
    // A frame takes 2 x 32 units, so a block holds 8 frames of bytes or 4 of words.
    return kBlockSize / (size_t{kHalves} * kCaptureUnitsPerHalf * static_cast<size_t>(unit));
}

void packSliced(std::span<const AudioFrame> frames, uint32_t channels, Unit unit, Bytes& block) {
    const auto unitSize = static_cast<size_t>(unit);
    const size_t halfSize = kCaptureUnitsPerHalf * unitSize;
    size_t at = block.size();
    // The junk is laid down first, and the loops below overwrite only units 0 to 23 of each half.
    // Units 24 to 31 keep it.
    block.resize(at + frames.size() * kHalves * halfSize, kJunk);
    for (const AudioFrame& frame : frames) {
        for (uint32_t half = 0; half < kHalves; ++half, at += halfSize) {
            const Units units = sliceHalf(frame, half, channels / kHalves);
            uint8_t* const wire = &block[at];
            for (size_t byte = 0; byte < unitSize; ++byte) {
                for (size_t n = 0; n < kAudioUnitsPerHalf; ++n) {
                    // Words go out low byte first. With byte units only lanes 0 to 7 are sent.
                    wire[n * unitSize + byte] = static_cast<uint8_t>(units[n] >> (kBitsPerByte * byte));
                }
            }
        }
    }
}

bool unpackSliced(std::span<const uint8_t> audio, uint32_t channels, std::vector<AudioFrame>& frames) {
    constexpr size_t kFrameSize = size_t{kHalves} * kAudioUnitsPerHalf;
    for (size_t at = 0; at + kFrameSize <= audio.size(); at += kFrameSize) {
        AudioFrame& frame = frames.emplace_back();
        for (uint32_t channel = 0; channel < channels; ++channel) {
            // Channel 5, for example, is lane 2 of the odd half.
            frame[channel] = gatherLane(&audio[at + size_t{channel % kHalves} * kAudioUnitsPerHalf], channel / kHalves);
        }
    }
    uint32_t lanesInUse = 0;
    // This covers every byte passed in, even those after the last whole frame. With 10 channels,
    // bits 5 to 7 must be 0 throughout.
    for (const uint8_t unit : audio) {
        lanesInUse |= unit;
    }
    return lanesInUse >> (channels / kHalves) == 0;
}

AudioFrame Destaggerer::next(const AudioFrame& wire) {
    constexpr size_t kEvenLane = 8;
    constexpr size_t kOddLane = 9;
    // The result is the previous frame, whose late sample has only now arrived on wire channel 8.
    // It must therefore see each frame once and in order, and its first result is silent but for
    // channel 9.
    AudioFrame frame = mPrevious;
    frame[kEvenLane] = mPrevious[kOddLane];
    frame[kOddLane] = wire[kEvenLane];
    mPrevious = wire;
    return frame;
}

}  // namespace sim
