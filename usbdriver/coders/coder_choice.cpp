// Which coders of the table a stream gets.
#include <algorithm>
#include <span>

#include "usbdriver/coders/coder_table.h"
#include "usbdriver/engine/zk_device.h"

namespace {

// These take their tenth channel a frame late.
constexpr DeviceId kStaggeredProducts[] = {{0x0A4A, 0xFF01}, {0x0A4A, 0xFF4D}};

// The table has more, which no device uses.
constexpr uint32_t kSlicedOutputCounts[] = {2, 4, 6, 8, 10, 16};
constexpr uint32_t kSlicedInputCounts[] = {2, 4, 6, 8, 10, 16, 18};

bool isOneOf(uint32_t channels, std::span<const uint32_t> counts) {
    return std::ranges::find(counts, channels) != counts.end();
}

// The slots stand for 8, 16 and 32 channels; any other count is logged and gives null.
DmaCoder findBlockedPcmCoder(const std::array<DmaCoder, 3>& coders, uint32_t channels) {
    for (size_t slot = 0; slot < coders.size(); ++slot) {
        if (channels == 8U << slot) {
            return coders[slot];
        }
    }
    DbgPrint("...not supported\n");
    return nullptr;
}

DmaCoder findPairCopyEncoder(DigitalSettings& digital) {
    // A selector beyond the table is reset in the device's settings themselves, not just for this
    // lookup, and pair 0 is used.
    if (digital.DigitalOutSelector >= gDmaCoderTable.pairCopyEncoders.size()) {
        digital.DigitalOutSelector = 0;
    }
    return gDmaCoderTable.pairCopyEncoders[digital.DigitalOutSelector];
}

DmaCoder findSlicedEncoder(ZkDevice& device, uint32_t channels) {
    // The two special products come first, because 8 and 10 are also ordinary counts and would
    // otherwise get the plain encoder.
    if (channels == 8 && device.deviceId() == kPairCopyProduct) {
        return findPairCopyEncoder(*device.getDigitalSettings());
    }
    if (channels == 10 && device.deviceId().isOneOf(kStaggeredProducts)) {
        return gDmaCoderTable.staggeredEncoder;
    }
    // The list also guards the index: 10 channels give slot 4 and 16 give slot 7, the last one,
    // while 0 or an odd count never gets that far.
    return isOneOf(channels, kSlicedOutputCounts) ? gDmaCoderTable.bitSlicedEncoders[channels / 2 - 1] : nullptr;
}

DmaCoder findSlicedDecoder(uint32_t channels, uint32_t wireSampleWidth) {
    // Above 16 channels a unit on the wire is twice as wide, so 18 channels need a width of 32 and
    // the other counts 16. A mismatch gives no decoder.
    const bool fits = isOneOf(channels, kSlicedInputCounts) && wireSampleWidth == (channels > 16 ? 32 : 16);
    return fits ? gDmaCoderTable.bitSlicedDecoders[channels / 2 - 1] : nullptr;
}

}  // namespace

bool chooseDMAEncoder(ZkDevice* device) {
    const uint32_t channels = device->getStreamFormat()->outChannels;
    if (device->deviceId() != PROD_QUORVEL_FENWA_q48_USB) {
        // Stored even when null. In the branch below, a failed search leaves the device's previous
        // encoder in place.
        device->mBulkEncoder = findSlicedEncoder(*device, channels);
        return device->mBulkEncoder != nullptr;
    }
    DbgPrint("chooseDMAEncoder for PROD_QUORVEL_FENWA_q48_USB chan:%d\n", channels);
    const DmaCoder encoder = findBlockedPcmCoder(gDmaCoderTable.blockedPcmEncoders, channels);
    if (encoder != nullptr) {
        device->mBulkEncoder = encoder;
    }
    return encoder != nullptr;
}

bool chooseDMADecoder(ZkDevice* device) {
    device->mBulkDecoder = nullptr;
    // Without a bulk input there is nothing to decode, so true does not promise that a decoder is
    // set.
    if (device->mBulkInPipe == nullptr) {
        return true;
    }
    const uint32_t channels = device->getStreamFormat()->inChannels;
    if (device->deviceId() == PROD_QUORVEL_FENWA_q48_USB) {
        DbgPrint("chooseDMADecoder for PROD_QUORVEL_FENWA_q48_USB chan:%d\n", channels);
        device->mBulkDecoder = findBlockedPcmCoder(gDmaCoderTable.blockedPcmDecoders, channels);
    } else {
        device->mBulkDecoder = findSlicedDecoder(channels, device->mWireSampleWidth);
    }
    return device->mBulkDecoder != nullptr;
}
