#include "shared/device_specific.h"

#include <algorithm>

#include "shared/product_lists.h"

namespace {

constexpr DeviceId kDigitalIn192kProducts[] = {{0x0A4A, 0xD064}, {0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0}, {0x0926, 0x0202}};

constexpr DeviceId kCapabilityProducts[] = {{0x0644, 0x8020}, {0x0644, 0x800F}, {0x0A4A, 0x5B01}, {0x0644, 0x8017},
                                            {0x0644, 0x8030}, {0x0644, 0x8025}, {0x0A92, 0x0111}};

constexpr DeviceId kInternalClockProducts[] = {{0x1210, 0x0018}, {0x1210, 0x0019}};

constexpr DeviceId kHighSpeedOnlyProducts[] = {{0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8025},
                                               {0x0644, 0x801E}, {0x0644, 0x8034}, {0x0644, 0x8035}};

constexpr DeviceId kKeepConfigurationProducts[] = {
    {0x133E, 0x0815}, {0x133E, 0x0816}, {0x0499, 0x1004}, {0x0499, 0x100A}, {0x0499, 0x100B}};

constexpr DeviceId kMonoInputProducts[] = {{0x0D8C, 0x000E}, {0xCCE8, 0xAA00}};

// These have two inputs, whatever their firmware says.
constexpr DeviceId kStereoInputProducts[] = {{0x15E4, 0x0071}, {0x15E4, 0x0075}, {0x15E4, 0x0079}};

struct SettlingTime {
    DeviceId id;
    uint32_t milliseconds;
};

constexpr SettlingTime kFirstSettlingTimes[] = {
    {{0x0644, 0x8021}, 150}, {{0x0644, 0x8020}, 150}, {{0x0A4A, 0x5B01}, 600}};

constexpr DeviceId kTwoCodecProduct{0x0A4A, 0x5B01};

constexpr DeviceId kClockSourceProduct{0x20B1, 0x0002};
constexpr uint32_t kClockSourceId = 40;

constexpr int32_t kMaxDecoderChannels = 32;
constexpr int32_t kMaxEncoderChannels = 16;
constexpr int32_t kStereo = 2;

}  // namespace

void DeviceSpecific::initDevSpec(uint16_t vendor, uint16_t product) {
    clear();
    idVendor = vendor;
    idProduct = product;

    const DeviceId id = deviceId();
    if (id.isOneOf(kCapabilityProducts)) {
        mCapabilities = {1, 1, 0};
    }
    mbDigitalIn192k = id.isOneOf(kDigitalIn192kProducts);
    mbKeepConfigurationOnResume = id.isOneOf(kKeepConfigurationProducts);
    mbNeedsHighSpeed = id.isOneOf(kHighSpeedOnlyProducts);
    mbInternalClockOnly = id.isOneOf(kInternalClockProducts);
    mbMonoInput = id.isOneOf(kMonoInputProducts);
    if (const SettlingTime* settling = findProduct(kFirstSettlingTimes, id)) {
        mMilliSecsWaitAfterConfigInitial = settling->milliseconds;
    }
    mWM8776CodecCount = id == kTwoCodecProduct ? 2 : 0;
}

void DeviceSpecific::setHighSpeed() {
    mbHighSpeed = true;
    if (deviceId() == kClockSourceProduct) {
        mClockSourceId = kClockSourceId;
    }
}

void DeviceSpecific::setChannelCounts(int32_t inChannels, int32_t outChannels) {
    mInChannels = std::min(inChannels, mbHighSpeed ? kMaxDecoderChannels : kStereo);
    mOutChannels = std::min(outChannels, mbHighSpeed ? kMaxEncoderChannels : kStereo);
    if (deviceId().isOneOf(kStereoInputProducts)) {
        mInChannels = kStereo;
    }
}

bool DeviceSpecific::isBulkProtocolProduct() const {
    return ::isBulkProtocolProduct(deviceId(), mbHighSpeed);
}

bool DeviceSpecific::isIsocProtocolProduct() const {
    return ::isIsocProtocolProduct(deviceId(), mbHighSpeed);
}

bool DeviceSpecific::isVendorRequestProduct() const {
    return ::isVendorRequestProduct(deviceId());
}
