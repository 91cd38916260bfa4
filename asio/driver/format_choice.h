// The rates and resolutions that the ASIO driver knows, what a device offers of them, and the choice of a stream
// format for a rate. Plain functions of their arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "shared/device_description_table.h"
#include "shared/stream_state.h"

constexpr std::array<uint32_t, 7> kSampleRates = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr std::array<uint32_t, 4> kResolutions = {16, 20, 24, 32};

// Outside the tables these fall back to 44.1 kHz and 16 bits, but an unknown resolution has no index.
uint32_t rateFromIndex(uint32_t index);
uint32_t rateToIndex(uint32_t rate);
uint32_t resolutionFromIndex(uint32_t index);
std::optional<uint32_t> resolutionToIndex(uint32_t bits);

// In bytes per millisecond. The channel index is one less than the number of channels.
uint32_t usbBandwidthBudget(bool highSpeed);
uint32_t usbBandwidthNeed(uint32_t rateIndex, uint32_t resolutionIndex, uint32_t channelIndex, bool highSpeed);

struct CapabilityMatrix {
    struct Flags {
        bool output = false;
        bool input = false;
    };

    // By resolution index and channel index.
    using Formats = std::array<std::array<Flags, kMaxChannels>, kResolutions.size()>;

    // In any configuration and direction.
    bool offersRate(uint32_t rate) const;

    // Each direction is either absent or on offer, and not both are absent.
    bool offers(const StreamFormat& format) const;

    uint32_t configurationCount = 0;

    // By configuration and rate index.
    std::array<std::array<Formats, kSampleRates.size()>, DeviceDescriptionTable::kMaxConfigurations> formats{};
};

// The richest format that the bus can carry at the rate. It much prefers the current channel counts, and equal
// resolutions in both directions.
std::optional<StreamFormat> findBestFormat(const CapabilityMatrix& matrix, uint32_t rate, const StreamFormat& current,
                                           bool highSpeed);

// A direction without channels takes the other's resolution.
StreamFormat withSharedResolution(StreamFormat format);
