/*
 * Looks up alternate settings in the device's description table to test and adjust a format.
 * fitToDevice changes one direction's channel count and resolution in place, and leaves them alone
 * when there are no channels, the pair already fits, or the search finds no match.
 */
#include "wdmadapter/device_formats.h"

#include <initializer_list>

namespace {

// In falling order, so that the first match in bestResolution is the highest.
constexpr uint32_t kDeviceBits[] = {kMaxDeviceBits, 20, 16};

}  // namespace

bool DeviceSide::offers(uint32_t channels, uint32_t bits) const {
    const bool wantOutput = direction == Direction::Render;
    return findAltSetting(table, configuration, rate, bits, channels, /*listedRatesOnly=*/false, wantOutput).found;
}

uint32_t DeviceSide::bestResolution(uint32_t channels, uint32_t maxBits) const {
    for (const uint32_t bits : kDeviceBits) {
        if (bits <= maxBits && offers(channels, bits)) {
            return bits;
        }
    }
    return 0;
}

void fitToDevice(const DeviceDescriptionTable& table, Direction direction, StreamFormat& format) {
    const DeviceSide side{table, format.configuration, format.rate, direction};
    uint32_t& channels = direction == Direction::Capture ? format.inChannels : format.outChannels;
    uint32_t& resolution = direction == Direction::Capture ? format.inResolution : format.outResolution;
    if (channels == 0 || side.offers(channels, resolution)) {
        return;
    }
    // Distance 0 keeps the channel count and changes only the resolution. From 8 channels the
    // search goes on to 6, 10, 4 and so on, within kMaxChannels.
    for (uint32_t distance = 0; distance < kMaxChannels; distance += kStereo) {
        // A count below zero wraps, and so is too high.
        for (const uint32_t candidate : {channels - distance, channels + distance}) {
            const uint32_t bits = candidate <= kMaxChannels ? side.bestResolution(candidate, kMaxDeviceBits) : 0;
            if (bits != 0) {
                channels = candidate;
                resolution = bits;
                return;
            }
        }
    }
}
