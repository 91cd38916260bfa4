/*
 * Keeps class-specific audio descriptors as raw bytes and decodes a field only when asked. Parsing
 * zeroes the buffer first, so a missing or short descriptor reads as zeros, which the accessors
 * answer as 0 or false. A streaming record can also be built by hand: makeFormatTypeI lays down
 * the header, and the rate methods append behind it. The HID record instead copies its fields out
 * while parsing.
 */
#include "usbdriver/descriptors/usb_class_descriptors.h"

#include <algorithm>
#include <span>

namespace {

// The fields of a Type I format descriptor.
constexpr size_t kLength = 0;
constexpr size_t kSubtype = 2;
constexpr size_t kFormatType = 3;
constexpr size_t kNrChannels = 4;
constexpr size_t kBitResolution = 6;
constexpr size_t kSamFreqType = 7;
constexpr size_t kFirstRate = 8;
constexpr size_t kRateSize = 3;

constexpr uint8_t kFormatTypeSubtype = 2;
constexpr uint8_t kFormatTypeI = 1;
constexpr uint8_t kMaxSubframeBits = 32;

// The bits of a rate mask, from the lowest on.
constexpr uint32_t kMaskRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};

// These run at fewer rates than their descriptors claim.
struct FixedRates {
    DeviceId id;
    uint8_t count;
    std::array<uint32_t, FormatSummary::kMaxRates> rates;
};

constexpr FixedRates kFixedRates[] = {{{0x0926, 0x0100}, 3, {32000, 44100, 48000}},
                                      {{0x0DBA, 0x1000}, 2, {44100, 48000}}};

// A descriptor of another type stays unread, and only the buffer is cleared. One longer than the
// buffer is cut, though its length byte still tells the full size.
bool copyClassDescriptor(ByteReader& reader, std::span<uint8_t> buffer) {
    std::ranges::fill(buffer, 0);
    if (nextDescriptorType(reader) != DescriptorType::ClassInterface) {
        return false;
    }
    const std::span<const uint8_t> bytes = DescriptorBytes(reader).bytes();
    std::copy_n(bytes.begin(), std::min(bytes.size(), buffer.size()), buffer.begin());
    return true;
}

// A little-endian word of a class descriptor of the given subtype, or 0 for another subtype or one too short for it.
uint16_t wordOf(std::span<const uint8_t> bytes, uint8_t subtype, size_t offset) {
    // Both bytes must lie inside the descriptor, so a word at offset 3 needs a length of at least
    // 5.
    if (bytes[kSubtype] != subtype || bytes[kLength] < offset + 2) {
        return 0;
    }
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

}  // namespace

bool UsbAudioControlDescriptorRecord::parse(ByteReader& reader) {
    return copyClassDescriptor(reader, mBytes);
}

uint16_t UsbAudioControlDescriptorRecord::classRelease() const {
    constexpr uint8_t kHeaderSubtype = 1;
    constexpr size_t kReleaseOffset = 3;
    return wordOf(mBytes, kHeaderSubtype, kReleaseOffset);
}

bool UsbAudioStreamingDescriptorRecord::parse(ByteReader& reader) {
    return copyClassDescriptor(reader, mBytes);
}

bool UsbAudioStreamingDescriptorRecord::isFormatTypeI() const {
    return mBytes[kSubtype] == kFormatTypeSubtype && mBytes[kFormatType] == kFormatTypeI;
}

uint16_t UsbAudioStreamingDescriptorRecord::formatTag() const {
    constexpr uint8_t kGeneralSubtype = 1;
    constexpr size_t kTagOffset = 5;
    return wordOf(mBytes, kGeneralSubtype, kTagOffset);
}

uint8_t UsbAudioStreamingDescriptorRecord::channels() const {
    return formatField(kNrChannels);
}

uint8_t UsbAudioStreamingDescriptorRecord::bitResolution() const {
    return formatField(kBitResolution);
}

// rateCount also answers 0 for other descriptors, so the type is checked first. A format fresh
// from makeFormatTypeI counts as continuous until its first rate is added.
bool UsbAudioStreamingDescriptorRecord::isContinuous() const {
    return isFormatTypeI() && rateCount() == 0;
}

uint32_t UsbAudioStreamingDescriptorRecord::minRate() const {
    return isContinuous() ? readRate(0) : 0;
}

uint32_t UsbAudioStreamingDescriptorRecord::maxRate() const {
    return isContinuous() ? readRate(1) : 0;
}

uint8_t UsbAudioStreamingDescriptorRecord::rateCount() const {
    return formatField(kSamFreqType);
}

uint32_t UsbAudioStreamingDescriptorRecord::rateAt(size_t index) const {
    return index < rateCount() ? readRate(index) : 0;
}

void UsbAudioStreamingDescriptorRecord::summarize(FormatSummary& summary, DeviceId device) const {
    summary = {.bitResolution = bitResolution(), .channelCount = channels()};
    // A listed product's rates come from the table alone; the continuous flag and the bounds are
    // not filled in.
    if (const FixedRates* fixed = findProduct(kFixedRates, device)) {
        summary.rateCount = fixed->count;
        summary.rates = fixed->rates;
        return;
    }
    summary.continuous = isContinuous() ? 1 : 0;
    summary.minRate = minRate();
    summary.maxRate = maxRate();
    summary.rateCount = std::min<uint8_t>(rateCount(), FormatSummary::kMaxRates);
    for (size_t index = 0; index < summary.rateCount; ++index) {
        summary.rates[index] = rateAt(index);
    }
}

void UsbAudioStreamingDescriptorRecord::clearRateAt(size_t index) {
    // A non-zero rate proves that the index lies in the list and in the buffer, which writeRate
    // does not check. The count stays, so later rates keep their indexes.
    if (rateAt(index) != 0) {
        writeRate(kFirstRate + index * kRateSize, 0);
    }
}

void UsbAudioStreamingDescriptorRecord::setChannels(uint8_t channels) {
    mBytes[kNrChannels] = channels;
}

void UsbAudioStreamingDescriptorRecord::makeFormatTypeI(uint8_t channels, uint8_t bits) {
    // Whole bytes per sample, rounded up: 20 bits give 27 / 8 = 3. Zero bits still take 1 byte,
    // and more than 32 give 0.
    const uint8_t subframeSize = bits <= kMaxSubframeBits ? std::max(1, (bits + 7) / 8) : 0;
    // The bytes not listed become 0, the rate count among them.
    mBytes = {kFirstRate,
              static_cast<uint8_t>(DescriptorType::ClassInterface),
              kFormatTypeSubtype,
              kFormatTypeI,
              channels,
              subframeSize,
              bits};
}

// Needs a started format, because the length byte doubles as the offset of the next rate. It grows
// by 3 from 8 to at most 254, after 82 rates, and any further rate is dropped.
void UsbAudioStreamingDescriptorRecord::addRate(uint32_t rate) {
    if (mBytes[kLength] + kRateSize >= mBytes.size()) {
        return;
    }
    writeRate(mBytes[kLength], rate);
    mBytes[kLength] += kRateSize;
    ++mBytes[kSamFreqType];
}

void UsbAudioStreamingDescriptorRecord::addRates(uint32_t mask) {
    // Bit n selects entry n, so a mask of 6 adds 44100 and then 48000.
    for (size_t bit = 0; bit < std::size(kMaskRates); ++bit) {
        if ((mask >> bit & 1) != 0) {
            addRate(kMaskRates[bit]);
        }
    }
}

uint8_t UsbAudioStreamingDescriptorRecord::formatField(size_t offset) const {
    return isFormatTypeI() ? mBytes[offset] : 0;
}

uint32_t UsbAudioStreamingDescriptorRecord::readRate(size_t index) const {
    // A device may announce more rates than a descriptor can hold.
    const size_t offset = kFirstRate + index * kRateSize;
    if (offset + kRateSize > mBytes.size()) {
        return 0;
    }
    // Lowest byte first: 80 BB 00 gives 0x00BB80, which is 48000.
    return mBytes[offset] | mBytes[offset + 1] << 8 | mBytes[offset + 2] << 16;
}

void UsbAudioStreamingDescriptorRecord::writeRate(size_t offset, uint32_t rate) {
    for (size_t byte = 0; byte < kRateSize; ++byte) {
        mBytes[offset + byte] = static_cast<uint8_t>(rate >> 8 * byte);
    }
}

bool UsbHidDescriptorRecord::parse(ByteReader& reader) {
    constexpr size_t kHidDescriptorSize = 9;
    // The descriptor is taken off the reader even when it is refused, and the fields then keep
    // their values.
    const DescriptorBytes descriptor(reader);
    if (!descriptor.is(DescriptorType::Hid, kHidDescriptorSize)) {
        return false;
    }
    bcdHID = descriptor.wordAt(2);
    bCountryCode = descriptor.byteAt(4);
    bNumDescriptors = descriptor.byteAt(5);
    bDescriptorType = descriptor.byteAt(6);
    wDescriptorLength = descriptor.wordAt(7);
    return true;
}
