// The description of the wave filter: a capture and a render pin, each with one PCM range for every rate that the
// device has. The wave miniport builds it once, at PASSIVE_LEVEL, and it never changes afterwards.
#pragma once

#include <array>
#include <cstdint>

#include "platform/port_class.h"
#include "shared/device_description_table.h"
#include "wdmadapter/direction.h"

enum WavePin : ULONG { kCapturePin, kCaptureBridgePin, kRenderPin, kRenderBridgePin, kWavePinCount };

// The ranges of one streaming pin.
class PcmRangeList {
public:
    // Widens the rate's range, or starts one.
    bool addRange(uint32_t channels, uint32_t rate, uint32_t bits);

    // The first range that allows the format, or null. A relaxed match also takes fewer channels, in pairs.
    const KSDATARANGE_AUDIO* matchFormat(const WAVEFORMATEX& format, bool relaxed) const;

    PCPIN_DESCRIPTOR streamingPin(KSPIN_DATAFLOW flow, const GUID& name) const;

private:
    static constexpr size_t kCapacity = 30;

    std::array<KSDATARANGE_AUDIO, kCapacity> mRanges{};
    std::array<KSDATARANGE*, kCapacity> mPointers{};
    uint32_t mCount = 0;
};

class WaveFilter {
public:
    // Without a table the filter has no rates.
    explicit WaveFilter(const DeviceDescriptionTable* table);
    WaveFilter(const WaveFilter&) = delete;
    WaveFilter& operator=(const WaveFilter&) = delete;

    PCFILTER_DESCRIPTOR* descriptor() { return &mDescriptor; }
    uint32_t rateCount() const { return mRateCount; }

    // Null for a pin that the filter lacks.
    const PCPIN_DESCRIPTOR* pinDescriptor(ULONG pinId) const { return pinId < mPins.size() ? &mPins[pinId] : nullptr; }
    const PcmRangeList& findDataRanges(Direction direction) const {
        return direction == Direction::Capture ? mCaptureRanges : mRenderRanges;
    }

    // How much of what a device can do is offered to the system.
    struct Limits {
        uint32_t channels = 0;
        uint32_t deviceBits = 0;
        bool doubleRates = false;
    };

private:
    void buildDataRanges(const DeviceDescriptionTable& table);
    bool addRatesForDevice(const DeviceDescriptionTable& table, uint32_t rate, const Limits& limits);

    PCFILTER_DESCRIPTOR mDescriptor{};
    std::array<PCPIN_DESCRIPTOR, kWavePinCount> mPins{};
    PcmRangeList mCaptureRanges;
    PcmRangeList mRenderRanges;
    uint32_t mRateCount = 0;
};
