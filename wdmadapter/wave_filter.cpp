#include "wdmadapter/wave_filter.h"

#include <algorithm>
#include <span>

#include "shared/device_id.h"
#include "shared/stream_state.h"
#include "wdmadapter/device_formats.h"
#include "wdmadapter/filter_parts.h"
#include "wdmadapter/stream_samples.h"

namespace {

enum Node : ULONG { kAdcNode, kDacNode };

constexpr PCNODE_DESCRIPTOR kNodes[] = {plainNode(kNodeTypeAdc, nullptr), plainNode(kNodeTypeDac, nullptr)};

constexpr PCCONNECTION_DESCRIPTOR kConnections[] = {
    {PCFILTER_NODE, kCaptureBridgePin, kAdcNode, kNodeInput},
    {kAdcNode, kNodeOutput, PCFILTER_NODE, kCapturePin},
    {PCFILTER_NODE, kRenderPin, kDacNode, kNodeInput},
    {kDacNode, kNodeOutput, PCFILTER_NODE, kRenderBridgePin},
};

constexpr uint32_t kOfferedConfiguration = 0;
constexpr uint32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
// Whatever the device's resolution, the exchange converts.
constexpr uint32_t kStreamBits[] = {16, 24};

constexpr WaveFilter::Limits kNoLimits = {.channels = kMaxChannels, .deviceBits = kMaxDeviceBits, .doubleRates = true};

struct LimitedProduct {
    DeviceId id;
    WaveFilter::Limits limits;
};

constexpr LimitedProduct kLimitedProducts[] = {
    // These give system sound only a stereo pair, and not at 88.2 or 96 kHz.
    {{0x0A4E, 0x4040}, {.channels = kStereo, .deviceBits = 16}},
    {{0x0A4E, 0x2040}, {.channels = kStereo, .deviceBits = 16}},
    {{0x133E, 0x6000}, {.channels = kStereo, .deviceBits = 16}},
    {{0x1654, 0x0104}, {.channels = kStereo, .deviceBits = 24}},
    // A stream asks for the widest format, and the USB driver has no decoder for this one's 32 inputs.
    {{0x0A4A, 0x0003}, {.channels = 16, .deviceBits = 24, .doubleRates = true}},
};

constexpr bool isDoubleRate(uint32_t rate) {
    return rate == 88200 || rate == 96000;
}

// Answers whether the side had anything to add.
bool addSettings(PcmRangeList& ranges, const DeviceSide& side, const WaveFilter::Limits& limits) {
    bool added = false;
    for (uint32_t channels = kStereo; channels <= limits.channels; channels += kStereo) {
        if (side.bestResolution(channels, limits.deviceBits) != 0) {
            for (const uint32_t bits : kStreamBits) {
                added |= ranges.addRange(channels, side.rate, bits);
            }
        }
    }
    return added;
}

bool allows(const KSDATARANGE_AUDIO& range, const WAVEFORMATEX& format, bool relaxed) {
    const PcmLayout asked{format.nChannels, format.wBitsPerSample};
    const PcmLayout widest{range.MaximumChannels, asked.bits};
    const bool fewerPairs = asked.channels >= kStereo && asked.channels <= widest.channels && asked.channels % 2 == 0;
    const bool channelsFit = relaxed ? fewerPairs : asked == widest;
    const bool bitsFit = asked.bytesPerSample() != 0 && asked.bits >= range.MinimumBitsPerSample &&
                         asked.bits <= range.MaximumBitsPerSample;
    const bool rateFits =
        format.nSamplesPerSec == range.MinimumSampleFrequency && format.nSamplesPerSec == range.MaximumSampleFrequency;
    const bool alignmentFits =
        format.nBlockAlign == widest.bytesPerFrame() || (relaxed && format.nBlockAlign == asked.bytesPerFrame());
    return channelsFit && bitsFit && rateFits && alignmentFits;
}

}  // namespace

bool PcmRangeList::addRange(uint32_t channels, uint32_t rate, uint32_t bits) {
    if (mCount == kCapacity) {
        return false;
    }
    for (KSDATARANGE_AUDIO& range : std::span(mRanges).first(mCount)) {
        if (range.MinimumSampleFrequency == rate) {
            range.MaximumChannels = std::max<ULONG>(range.MaximumChannels, channels);
            range.MinimumBitsPerSample = std::min<ULONG>(range.MinimumBitsPerSample, bits);
            range.MaximumBitsPerSample = std::max<ULONG>(range.MaximumBitsPerSample, bits);
            return true;
        }
    }
    mRanges[mCount] = {
        .DataRange = audioFormatHeader(sizeof(KSDATARANGE_AUDIO), kFormatSubtypePcm, kFormatSpecifierWave),
        .MaximumChannels = channels,
        .MinimumBitsPerSample = bits,
        .MaximumBitsPerSample = bits,
        .MinimumSampleFrequency = rate,
        .MaximumSampleFrequency = rate,
    };
    mPointers[mCount] = &mRanges[mCount].DataRange;
    ++mCount;
    return true;
}

const KSDATARANGE_AUDIO* PcmRangeList::matchFormat(const WAVEFORMATEX& format, bool relaxed) const {
    for (const KSDATARANGE_AUDIO& range : std::span(mRanges).first(mCount)) {
        if (allows(range, format, relaxed)) {
            return &range;
        }
    }
    return nullptr;
}

PCPIN_DESCRIPTOR PcmRangeList::streamingPin(KSPIN_DATAFLOW flow, const GUID& name) const {
    PCPIN_DESCRIPTOR pin{};
    pin.MaxGlobalInstanceCount = 1;
    pin.MaxFilterInstanceCount = 1;
    pin.KsPinDescriptor.DataRangesCount = mCount;
    pin.KsPinDescriptor.DataRanges = mPointers.data();
    pin.KsPinDescriptor.DataFlow = flow;
    pin.KsPinDescriptor.Communication = KSPIN_COMMUNICATION_SINK;
    pin.KsPinDescriptor.Category = &kCategoryAudio;
    pin.KsPinDescriptor.Name = &name;
    return pin;
}

WaveFilter::WaveFilter(const DeviceDescriptionTable* table) {
    if (table != nullptr) {
        buildDataRanges(*table);
    }
    mPins[kCapturePin] = mCaptureRanges.streamingPin(KSPIN_DATAFLOW_OUT, kCategoryCapture);
    mPins[kCaptureBridgePin] = bridgePin(KSPIN_DATAFLOW_IN, kCategoryAudio, &kNameLineIn);
    mPins[kRenderPin] = mRenderRanges.streamingPin(KSPIN_DATAFLOW_IN, kCategoryRender);
    mPins[kRenderBridgePin] = bridgePin(KSPIN_DATAFLOW_OUT, kCategoryAudio, &kNodeTypeSpeaker);
    mDescriptor = plainFilter(mPins, kNodes, kConnections);
}

void WaveFilter::buildDataRanges(const DeviceDescriptionTable& table) {
    const LimitedProduct* product = findProduct(kLimitedProducts, {table.idVendor, table.idProduct});
    const Limits& limits = product != nullptr ? product->limits : kNoLimits;
    for (const uint32_t rate : kRates) {
        if ((limits.doubleRates || !isDoubleRate(rate)) && addRatesForDevice(table, rate, limits)) {
            ++mRateCount;
        }
    }
}

bool WaveFilter::addRatesForDevice(const DeviceDescriptionTable& table, uint32_t rate, const Limits& limits) {
    const DeviceSide inputs{table, kOfferedConfiguration, rate, Direction::Capture};
    const DeviceSide outputs{table, kOfferedConfiguration, rate, Direction::Render};
    const bool plays = addSettings(mRenderRanges, outputs, limits);
    // At a rate without capture, the capture pin offers the playback formats.
    const bool records = addSettings(mCaptureRanges, inputs, limits) || addSettings(mCaptureRanges, outputs, limits);
    return plays || records;
}
