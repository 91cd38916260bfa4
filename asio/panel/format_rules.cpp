// The rules that keep the USB tab's pending choices consistent with the device and with each other.
#include <algorithm>
#include <bit>

#include "asio/driver/zk_asio_driver.h"
#include "asio/driver/zk_device_manager.h"
#include "asio/panel/control_access.h"
#include "asio/panel/pane_devices.h"
#include "shared/product_lists.h"

namespace {

// Where the search for an offered rate goes on once it has passed the lowest.
constexpr uint32_t kHighestRateWithButton = 96000;

// For both directions together. A user may choose somewhat more than a host's rate change would.
constexpr uint64_t kFullSpeedBytesPerMs = 864;
constexpr uint64_t kHighSpeedBytesPerMs = 48 * kFullSpeedBytesPerMs;
constexpr uint64_t kMsPerSecond = 1000;

// One product has a fixed bandwidth, which it spends on either channels or rate.
struct RateBand {
    uint32_t channels;
    uint32_t lowest;
    uint32_t highest;
};

constexpr RateBand kRateBands[] = {{32, 44100, 48000}, {16, 88200, 96000}, {8, 176400, 192000}};

}  // namespace

uint32_t PaneDevices::largestOf(ChannelCounts counts) {
    return std::bit_width(counts.to_ulong());
}

void PaneDevices::correctChannels(Direction& direction) const {
    const ChannelCounts counts = offeredCounts(direction);
    if (direction.channels == 0 || (direction.channels <= kMaxChannels && counts[direction.channels - 1])) {
        return;
    }
    direction.enabled = counts.any();
    if (counts.any()) {
        direction.channels = largestOf(counts);
    }
}

// Steps down to the next rate that is offered, and round from the lowest to the highest.
void PaneDevices::fallBackRate() {
    size_t index = rateToIndex(mRate);
    const bool listed = rateFromIndex(index) == mRate;
    // A device that runs at a rate without a button shows no mark, until the user makes a choice.
    const bool keepsDevicesRate = !mFormatTouched && mRateButtons[index] == nullptr;
    if (listed && !keepsDevicesRate) {
        for (size_t step = 0; step < kSampleRates.size() && !isControlEnabled(mRateButtons[index]); ++step) {
            index = index > 0 ? index - 1 : rateToIndex(kHighestRateWithButton);
        }
        if (isControlEnabled(mRateButtons[index])) {
            mRate = rateFromIndex(index);
        }
    }
    for (size_t button = 0; button < kSampleRates.size(); ++button) {
        setCheck(mRateButtons[button], rateFromIndex(button) == mRate);
    }
}

// Likewise: 24, 20, 16, 32.
void PaneDevices::fallBackResolution() {
    const std::optional<uint32_t> wanted = resolutionToIndex(mResolution);
    for (size_t step = 0; wanted && step < kResolutions.size(); ++step) {
        const size_t index = (*wanted + kResolutions.size() - step) % kResolutions.size();
        if (isControlEnabled(mResolutionButtons[index])) {
            mResolution = kResolutions[index];
            setCheck(mResolutionButtons[index], true);
            return;
        }
    }
}

// Both may have been switched off for a rate or a resolution that has since fallen back to one that the device has.
void PaneDevices::restoreDirections() {
    if (mOutEnabled || mInEnabled) {
        return;
    }
    for (Direction* direction : {&mOutput, &mInput}) {
        direction->enabled = direction->channels != 0 && offeredCounts(*direction).any();
        correctChannels(*direction);
    }
    checkBandwidth(mInput);
}

void PaneDevices::checkBandwidth(const Direction& yielding) const {
    const ZkWinDevice* device = mManager.currentDevice();
    const uint64_t budget = device != nullptr && device->isHighSpeed() ? kHighSpeedBytesPerMs : kFullSpeedBytesPerMs;
    const uint64_t load = uint64_t{bytesPerSample(mResolution)} * mRate * (mInChannels + mOutChannels) / kMsPerSecond;
    if (load > budget && mOutEnabled && mOutChannels > 0 && mInEnabled && mInChannels > 0) {
        yielding.switchOff();
    }
}

void PaneDevices::followNewRate() {
    ZkWinDevice* device = mManager.currentDevice();
    if (device == nullptr) {
        return;
    }
    fitChannelsToRate();

    // The rate does not exist at the pending resolution, so take the format that a host would get.
    StreamFormat format;
    bool changed = false;
    if (!getCheck(mOutput.box) && !getCheck(mInput.box) &&
        device->chooseStreamFormat(mRate, changed, format, mDriver.settings())) {
        mRate = format.rate;
        mResolution = std::max(format.inResolution, format.outResolution);
        mOutChannels = format.outChannels;
        mInChannels = format.inChannels;
        mOutEnabled = mOutChannels != 0;
        mInEnabled = mInChannels != 0;
        rebuild();
    }
}

// --- The product that couples its rate and its channel count ---

bool PaneDevices::couplesRateAndChannels() const {
    const ZkWinDevice* device = mManager.currentDevice();
    return device != nullptr && device->deviceId() == PROD_QUORVEL_FENWA_q48_USB;
}

void PaneDevices::setChannelsCoupled(Direction& direction, uint32_t channels) {
    if (couplesRateAndChannels() && channels > 0) {
        direction.channels = channels;
        direction.showChannels();
        fitRateToChannels(channels);
    }
}

void PaneDevices::fitRateToChannels(uint32_t channels) {
    const RateBand* band = std::ranges::find(kRateBands, channels, &RateBand::channels);
    if (band == std::end(kRateBands)) {
        return;
    }
    uint32_t rate = std::max(mRate, kRateBands[0].lowest);
    while (rate < band->lowest) {
        rate *= 2;
    }
    while (rate > band->highest) {
        rate /= 2;
    }
    if (rate != mRate) {
        mRate = rate;
        fallBackRate();
    }
}

void PaneDevices::fitChannelsToRate() {
    for (const RateBand& band : kRateBands) {
        if (mRate == band.lowest || mRate == band.highest) {
            setOutputChannelsCoupled(band.channels);
            setInputChannelsCoupled(band.channels);
            return;
        }
    }
}
