// How the firmware lays samples out on the wire. This is written for plainness, and shares nothing with the driver.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "simulator/usb/usb_device.h"

namespace sim {

inline constexpr uint32_t kMostChannels = 32;

// One left-justified sample for each channel. Channels that the device does not have are 0.
using AudioFrame = std::array<int32_t, kMostChannels>;

// --- Isochronous packets ---

enum class ByteOrder : uint8_t { LittleEndian, BigEndian, MostLeastMiddle };

struct PcmLayout {
    uint32_t channels = 0;
    uint32_t bytesPerSample = 0;
    ByteOrder order = ByteOrder::LittleEndian;
    uint32_t framesPerGroup = 1;  // Within a group, all samples of a channel come together.
};

// Appends whole groups of frames to the packet.
void packPcm(std::span<const AudioFrame> frames, const PcmLayout& layout, Bytes& packet);

// Appends the packet's frames. False if it ends within a group.
bool unpackPcm(std::span<const uint8_t> packet, const PcmLayout& layout, std::vector<AudioFrame>& frames);

// --- Bulk blocks ---

inline constexpr size_t kBlockSize = 512;
inline constexpr size_t kBlockAudioSize = 480;  // Of a block from the host; the MIDI and the control byte follow.
inline constexpr size_t kBlockMidiByte = 480;
inline constexpr size_t kBlockControlByte = 481;

// The channel-blocked product moves groups of 32 samples: in whole words to the host, and in three bytes from it.
PcmLayout blockedCaptureLayout(uint32_t channels);
PcmLayout blockedPlaybackLayout(uint32_t channels);

// Bit-sliced units are bytes for up to 16 channels and words for up to 32.
enum class Unit : uint8_t { Byte = 1, Word = 2 };

size_t slicedFramesPerCaptureBlock(Unit unit);

// Appends frames to a block for the host. What carries no audio is filled with ones and junk.
void packSliced(std::span<const AudioFrame> frames, uint32_t channels, Unit unit, Bytes& block);

// Appends the frames of a block from the host. False if a lane without a channel is not 0.
bool unpackSliced(std::span<const uint8_t> audio, uint32_t channels, std::vector<AudioFrame>& frames);

// Puts the staggered pair of the fifth lane right, at the price of one frame's delay on all channels.
class Destaggerer {
public:
    static constexpr uint32_t kWireChannels = 10;

    AudioFrame next(const AudioFrame& wire);

private:
    AudioFrame mPrevious{};
};

}  // namespace sim
