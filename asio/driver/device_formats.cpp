// Which rates a device can run at, and with which format.
#include <algorithm>

#include "asio/driver/zk_win_device.h"
#include "shared/product_lists.h"

namespace {

// At high speed these run each of their formats at exactly the rates below, whatever their descriptors say.
constexpr DeviceId kFourRateProducts[] = {{0x0A92, 0x0111}, {0x0A4A, 0x0003}, {0x0A4A, 0xCF00}};
constexpr uint32_t kFourRates[] = {44100, 48000, 88200, 96000};

bool runsAtFourRates(const ZkDeviceProxy& device) {
    return device.isHighSpeed() && device.deviceId().isOneOf(kFourRateProducts);
}

}  // namespace

bool ZkWinDevice::supportsRate(uint32_t rate) const {
    StreamState state;
    if (!readStreamState(state)) {
        return false;
    }

    // The device follows the signal at its digital input.
    if (isVendorRequestProduct(deviceId()) && state.digital.measuredRate != 0) {
        return rate == state.format.rate;
    }
    if (runsAtFourRates(*this)) {
        return std::ranges::count(kFourRates, rate) != 0;
    }
    CapabilityMatrix matrix;
    buildCapabilityMatrix(matrix);
    return matrix.offersRate(rate);
}

bool ZkWinDevice::chooseStreamFormat(uint32_t rate, bool& changed, StreamFormat& format,
                                     const AsioRegistry& settings) const {
    changed = false;
    StreamState state;
    if (!readStreamState(state) || !supportsRate(rate)) {
        return false;
    }
    StreamFormat unchanged = state.format;
    unchanged.rate = rate;
    if (runsAtFourRates(*this)) {
        format = unchanged;
        return true;
    }

    CapabilityMatrix matrix;
    buildCapabilityMatrix(matrix);
    std::optional<StreamFormat> choice = rememberedFormat(rate, settings);
    if (!choice || !matrix.offers(*choice)) {
        choice = findBestFormat(matrix, rate, state.format, isHighSpeed());
    }
    if (!choice) {
        return false;
    }
    format = withSharedResolution(*choice);
    changed = format != unchanged;
    return true;
}

bool ZkWinDevice::writeStreamFormat(const StreamFormat& format, const AsioRegistry& settings, StreamState& state) {
    if (!isOpen()) {
        return false;
    }

    // The device is asked, since the current format here lags behind until the next start.
    StreamState actual;
    if (readStreamState(actual) && actual.format == format) {
        return true;
    }

    close(Closing::KeepDeviceHandle);
    StreamFormat record = format;
    const bool accepted = mDeviceHandle.request(ZKIOCTL_SET_CHANNELS, record).has_value();
    open();

    if (readStreamState(actual)) {
        state = actual;
        if (accepted) {
            rememberFormat(settings);
        }
    }
    return accepted;
}
