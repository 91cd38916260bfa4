#include "asio/driver/format_choice.h"

#include <algorithm>

#include "shared/product_lists.h"

namespace {

constexpr uint32_t kFallbackRateIndex = 1;
constexpr uint32_t kHighSpeedBytesPerMs = 24552;
constexpr uint32_t kFullSpeedBytesPerMs = 800;
constexpr uint32_t kMsPerSecond = 1000;

constexpr uint32_t kEqualResolutionFactor = 4;
constexpr uint32_t kCurrentChannelsBonus = 10000;

// Two absent directions score this, and so does no more than one channel of 16 bits.
constexpr uint32_t kWorthlessScore = 1;

// Selects a direction's flag.
using Direction = bool CapabilityMatrix::Flags::*;
constexpr Direction kInput = &CapabilityMatrix::Flags::input;
constexpr Direction kOutput = &CapabilityMatrix::Flags::output;

// One direction of a candidate format. What the device does not offer stands for an absent direction.
struct Side {
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint32_t score = kWorthlessScore;
    uint32_t bandwidth = 0;
};

using Sides = std::array<Side, kMaxChannels * kResolutions.size()>;

template <size_t kSize>
std::optional<uint32_t> indexIn(const std::array<uint32_t, kSize>& table, uint32_t value) {
    const auto entry = std::ranges::find(table, value);
    return entry != table.end() ? std::optional<uint32_t>(entry - table.begin()) : std::nullopt;
}

// Most channels first, and among them the highest resolution, since a tie goes to the earlier candidate.
Sides listSides(const CapabilityMatrix::Formats& formats, Direction direction, uint32_t rateIndex, bool highSpeed) {
    Sides sides;
    auto side = sides.rbegin();
    for (uint32_t channel = 0; channel < kMaxChannels; ++channel) {
        for (uint32_t resolution = 0; resolution < kResolutions.size(); ++resolution, ++side) {
            if (formats[resolution][channel].*direction) {
                *side = {.channels = channel + 1,
                         .bits = resolutionFromIndex(resolution),
                         .score = (resolution + 1) * (channel + 1),
                         .bandwidth = usbBandwidthNeed(rateIndex, resolution, channel, highSpeed)};
            }
        }
    }
    return sides;
}

uint32_t scorePair(const Side& input, const Side& output, const StreamFormat& current) {
    uint32_t score = input.score * output.score;
    if (input.channels == 0 || output.channels == 0) {
        return score;
    }
    if (input.bits == output.bits) {
        score *= kEqualResolutionFactor;
    }
    if (input.channels == current.inChannels && output.channels == current.outChannels) {
        score += kCurrentChannelsBonus;
    }
    return score;
}

bool isAbsentOrOffered(const CapabilityMatrix::Formats& formats, Direction direction, uint32_t channels,
                       uint32_t bits) {
    const std::optional<uint32_t> resolution = resolutionToIndex(bits);
    return channels == 0 || (channels <= kMaxChannels && resolution && formats[*resolution][channels - 1].*direction);
}

bool offersAnything(const CapabilityMatrix::Formats& formats) {
    return std::ranges::any_of(formats, [](const auto& byChannels) {
        return std::ranges::any_of(byChannels, [](const auto& flags) { return flags.input || flags.output; });
    });
}

}  // namespace

uint32_t rateFromIndex(uint32_t index) {
    return kSampleRates[index < kSampleRates.size() ? index : kFallbackRateIndex];
}

uint32_t rateToIndex(uint32_t rate) {
    return indexIn(kSampleRates, rate).value_or(kFallbackRateIndex);
}

uint32_t resolutionFromIndex(uint32_t index) {
    return kResolutions[index < kResolutions.size() ? index : 0];
}

std::optional<uint32_t> resolutionToIndex(uint32_t bits) {
    return indexIn(kResolutions, bits);
}

uint32_t usbBandwidthBudget(bool highSpeed) {
    return highSpeed ? kHighSpeedBytesPerMs : kFullSpeedBytesPerMs;
}

uint32_t usbBandwidthNeed(uint32_t rateIndex, uint32_t resolutionIndex, uint32_t channelIndex, bool highSpeed) {
    if (rateIndex >= kSampleRates.size() || resolutionIndex >= kResolutions.size()) {
        return usbBandwidthBudget(highSpeed);
    }
    const uint32_t framesPerMs = (kSampleRates[rateIndex] + kMsPerSecond - 1) / kMsPerSecond;
    return (channelIndex + 1) * bytesPerSample(kResolutions[resolutionIndex]) * framesPerMs;
}

bool CapabilityMatrix::offersRate(uint32_t rate) const {
    const std::optional<uint32_t> rateIndex = indexIn(kSampleRates, rate);
    return rateIndex &&
           std::ranges::any_of(formats, [&](const auto& byRate) { return offersAnything(byRate[*rateIndex]); });
}

bool CapabilityMatrix::offers(const StreamFormat& format) const {
    const std::optional<uint32_t> rateIndex = indexIn(kSampleRates, format.rate);
    if (!rateIndex || format.configuration >= configurationCount || (format.inChannels | format.outChannels) == 0) {
        return false;
    }
    const Formats& atRate = formats[format.configuration][*rateIndex];
    return isAbsentOrOffered(atRate, kInput, format.inChannels, format.inResolution) &&
           isAbsentOrOffered(atRate, kOutput, format.outChannels, format.outResolution);
}

std::optional<StreamFormat> findBestFormat(const CapabilityMatrix& matrix, uint32_t rate, const StreamFormat& current,
                                           bool highSpeed) {
    const uint32_t rateIndex = rateToIndex(rate);
    std::optional<StreamFormat> best;
    uint32_t bestScore = kWorthlessScore;
    for (uint32_t configuration = 0; configuration < matrix.configurationCount; ++configuration) {
        const CapabilityMatrix::Formats& formats = matrix.formats[configuration][rateIndex];
        const Sides outputs = listSides(formats, kOutput, rateIndex, highSpeed);
        for (const Side& input : listSides(formats, kInput, rateIndex, highSpeed)) {
            for (const Side& output : outputs) {
                const uint32_t score = scorePair(input, output, current);
                if (score > bestScore && input.bandwidth + output.bandwidth <= usbBandwidthBudget(highSpeed)) {
                    bestScore = score;
                    best = withSharedResolution(
                        {rate, input.channels, input.bits, output.channels, output.bits, configuration});
                }
            }
        }
    }
    return best;
}

StreamFormat withSharedResolution(StreamFormat format) {
    if (format.inChannels == 0) {
        format.inResolution = format.outResolution;
    } else if (format.outChannels == 0) {
        format.outResolution = format.inResolution;
    }
    return format;
}
