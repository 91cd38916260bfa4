#include "usbdriver/engine/level_meters.h"

#include <algorithm>
#include <limits>

#include "usbdriver/engine/zk_device.h"

namespace {

// The most negative sample has no opposite, and counts as full scale.
int32_t magnitudeOf(int32_t sample) {
    return sample < 0 ? -std::max(sample, -std::numeric_limits<int32_t>::max()) : sample;
}

uint8_t topByteOf(int32_t peak) {
    constexpr uint32_t kTopByteShift = 24;
    return static_cast<uint8_t>(peak >> kTopByteShift);
}

}  // namespace

void LevelMeters::gather(Peaks& peaks, const int32_t* samples, uint32_t frames, uint32_t channels) const {
    if (!isActive() || channels > kMaxChannels) {
        return;
    }
    std::array<int32_t, kMaxChannels> highest{};
    for (uint32_t frame = 0; frame < frames; ++frame, samples += channels) {
        for (uint32_t channel = 0; channel < channels; ++channel) {
            highest[channel] = std::max(highest[channel], magnitudeOf(samples[channel]));
        }
    }
    for (uint32_t channel = 0; channel < channels; ++channel) {
        if (highest[channel] > peaks[channel]) {
            peaks[channel] = highest[channel];
        }
    }
}

LevelInfoEx LevelMeters::take() {
    LevelInfoEx levels;
    for (uint32_t channel = 0; channel < kMaxChannels; ++channel) {
        levels.input[channel] = mInput[channel].exchange(0);
        levels.output[channel] = mOutput[channel].exchange(0);
    }
    return levels;
}

void ZkDevice::onLevelinfoExAttach(int32_t subscriptions) {
    if (subscriptions > 0) {
        mLevelMeters.mLevelInfoExCount += subscriptions;
    }
}

void ZkDevice::onLevelinfoExDetach(int32_t subscriptions) {
    if (subscriptions <= 0) {
        return;
    }
    const int32_t remaining = mLevelMeters.mLevelInfoExCount -= subscriptions;
    if (remaining < 0) {
        DbgPrint("ZkDevice::onLevelinfoExDetach mLevelInfoExCount is %d", remaining);
        mLevelMeters.mLevelInfoExCount = 0;
    }
}

void ZkDevice::getLevelInfo(LevelInfo& levels) {
    const LevelInfoEx peaks = mLevelMeters.take();
    std::ranges::transform(peaks.input, levels.input.begin(), topByteOf);
    std::ranges::transform(peaks.output, levels.output.begin(), topByteOf);
}

void ZkDevice::getLevelInfoEx(LevelInfoEx& levels) {
    levels = mLevelMeters.take();
}
