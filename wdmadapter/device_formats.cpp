#include "wdmadapter/device_formats.h"

namespace {

constexpr uint32_t kDeviceBits[] = {kMaxDeviceBits, 20, 16};

void fitSide(const DeviceSide& side, uint32_t& channels, uint32_t& resolution) {
    if (side.offers(channels, resolution)) {
        return;
    }
    for (uint32_t fewer = channels; fewer >= kStereo; fewer -= kStereo) {
        if (const uint32_t bits = side.bestResolution(fewer, kMaxDeviceBits)) {
            channels = fewer;
            resolution = bits;
            return;
        }
    }
}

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

StreamFormat fitToDevice(const DeviceDescriptionTable& table, StreamFormat format) {
    fitSide({table, format.configuration, format.rate, Direction::Capture}, format.inChannels, format.inResolution);
    fitSide({table, format.configuration, format.rate, Direction::Render}, format.outChannels, format.outResolution);
    return format;
}
