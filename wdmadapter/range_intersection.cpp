// How the system finds a format that both it and a wave pin can take.
#include <algorithm>
#include <cstring>

#include "wdmadapter/filter_parts.h"
#include "wdmadapter/mme_wave.h"

namespace {

constexpr ULONG kMinChannels = 2;

struct ExtensibleFormat {
    KSDATAFORMAT header;
    WAVEFORMATEXTENSIBLE wave;
};

static_assert(sizeof(ExtensibleFormat) == 104 && offsetof(ExtensibleFormat, wave) == 64);

// What the log says about a range that is not one of PCM audio.
struct RangeComplaints {
    const char* missing;
    const char* size;
    const char* majorFormat;
    const char* subFormat;
};

constexpr RangeComplaints kClientRangeComplaints = {
    "MMEWave::DataRangeIntersection !pClientDataRange\n",
    "MMEWave::DataRangeIntersection pClientDataRange->FormatSize != sizeof(KSDATARANGE_AUDIO)\n",
    "MMEWave::DataRangeIntersection !IsEqualGUIDAligned(pClientDataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO )\n",
    "MMEWave::DataRangeIntersection !IsEqualGUIDAligned(pClientDataRange->SubFormat, KSDATAFORMAT_SUBTYPE_PCM )\n",
};

constexpr RangeComplaints kOwnRangeComplaints = {
    "MMEWave::DataRangeIntersection !pMyDataRange\n",
    "MMEWave::DataRangeIntersection pMyDataRange->FormatSize != sizeof(KSDATARANGE_AUDIO)\n",
    "MMEWave::DataRangeIntersection !IsEqualGUIDAligned(pMyDataRange->MajorFormat, KSDATAFORMAT_TYPE_AUDIO )\n",
    "MMEWave::DataRangeIntersection !IsEqualGUIDAligned(pMyDataRange->SubFormat, KSDATAFORMAT_SUBTYPE_PCM )\n",
};

NTSTATUS checkPcmRange(const KSDATARANGE* range, const RangeComplaints& complaints) {
    if (range == nullptr) {
        DbgPrint(complaints.missing);
        return STATUS_INVALID_PARAMETER;
    }
    if (range->FormatSize != sizeof(KSDATARANGE_AUDIO)) {
        DbgPrint(complaints.size);
        return STATUS_NO_MATCH;
    }
    if (range->MajorFormat != kFormatTypeAudio) {
        DbgPrint(complaints.majorFormat);
        return STATUS_NO_MATCH;
    }
    if (range->SubFormat != kFormatSubtypePcm) {
        DbgPrint(complaints.subFormat);
        return STATUS_NO_MATCH;
    }
    return STATUS_SUCCESS;
}

NTSTATUS checkResultBuffer(const void* result, ULONG length) {
    // This is how the system asks for the size.
    if (length == 0) {
        DbgPrint("...!OutputBufferLength\n");
        return STATUS_BUFFER_OVERFLOW;
    }
    if (length < sizeof(ExtensibleFormat)) {
        DbgPrint("...OutputBufferLength < sizeRequired\n");
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (result == nullptr) {
        DbgPrint("...!ResultantFormatPtr\n");
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

KSDATARANGE_AUDIO intersect(const KSDATARANGE& clientRange, const KSDATARANGE& ownRange) {
    const auto& client = reinterpret_cast<const KSDATARANGE_AUDIO&>(clientRange);
    const auto& own = reinterpret_cast<const KSDATARANGE_AUDIO&>(ownRange);
    return {
        .DataRange = ownRange,
        .MaximumChannels = std::min(client.MaximumChannels, own.MaximumChannels),
        .MinimumBitsPerSample = std::max(client.MinimumBitsPerSample, own.MinimumBitsPerSample),
        .MaximumBitsPerSample = std::min(client.MaximumBitsPerSample, own.MaximumBitsPerSample),
        .MinimumSampleFrequency = std::max(client.MinimumSampleFrequency, own.MinimumSampleFrequency),
        .MaximumSampleFrequency = std::min(client.MaximumSampleFrequency, own.MaximumSampleFrequency),
    };
}

bool holdsAFormat(const KSDATARANGE_AUDIO& range) {
    if (range.MaximumChannels < kMinChannels) {
        DbgPrint("...cDataRangeIntersection.MaximumChannels < 2\n");
        return false;
    }
    if (range.MinimumBitsPerSample > range.MaximumBitsPerSample) {
        DbgPrint("...cDataRangeIntersection.MinimumBitsPerSample > cDataRangeIntersection.MaximumBitsPerSample\n");
        return false;
    }
    if (range.MinimumSampleFrequency > range.MaximumSampleFrequency) {
        DbgPrint("...cDataRangeIntersection.MinimumSampleFrequency > cDataRangeIntersection.MaximumSampleFrequency\n");
        return false;
    }
    return true;
}

ExtensibleFormat bestFormatOf(const KSDATARANGE_AUDIO& range) {
    ExtensibleFormat format{};
    format.header = audioFormatHeader(sizeof(format), kFormatSubtypePcm, kFormatSpecifierWave);

    WAVEFORMATEX& wave = format.wave.Format;
    wave.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.nChannels = static_cast<WORD>(range.MaximumChannels);
    wave.nSamplesPerSec = range.MaximumSampleFrequency;
    wave.wBitsPerSample = static_cast<WORD>(range.MaximumBitsPerSample);
    wave.nBlockAlign = static_cast<WORD>(wave.nChannels * wave.wBitsPerSample / 8);
    wave.nAvgBytesPerSec = wave.nBlockAlign * wave.nSamplesPerSec;
    wave.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

    format.wave.Samples.wValidBitsPerSample = wave.wBitsPerSample;
    format.wave.dwChannelMask = static_cast<DWORD>((uint64_t{1} << wave.nChannels) - 1);
    format.wave.SubFormat = kFormatSubtypePcm;
    return format;
}

}  // namespace

NTSTATUS MMEWave::DataRangeIntersection(ULONG pinId, KSDATARANGE* clientRange, KSDATARANGE* ownRange,
                                        ULONG outputLength, void* result, ULONG* resultLength) {
    if (!mMMEAdapter) {
        DbgPrint("!mMMEAdapter\n");
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (resultLength == nullptr) {
        DbgPrint("...!ResultantFormatLength\n");
        return STATUS_INVALID_PARAMETER;
    }
    if (const NTSTATUS status = checkPcmRange(clientRange, kClientRangeComplaints); !NT_SUCCESS(status)) {
        return status;
    }
    if (const NTSTATUS status = checkPcmRange(ownRange, kOwnRangeComplaints); !NT_SUCCESS(status)) {
        return status;
    }
    if (!isPinFree(pinId)) {
        return STATUS_NO_MATCH;
    }
    *resultLength = sizeof(ExtensibleFormat);
    if (const NTSTATUS status = checkResultBuffer(result, outputLength); !NT_SUCCESS(status)) {
        return status;
    }

    const KSDATARANGE_AUDIO common = intersect(*clientRange, *ownRange);
    if (!holdsAFormat(common) || !isRateAvailable(common.MinimumSampleFrequency)) {
        return STATUS_NO_MATCH;
    }
    DbgPrint("...cDataRangeIntersection ch-max:%d bits-min:%d bits-max:%d freq-min:%d freq-max:%d\n",
             common.MaximumChannels, common.MinimumBitsPerSample, common.MaximumBitsPerSample,
             common.MinimumSampleFrequency, common.MaximumSampleFrequency);
    const ExtensibleFormat format = bestFormatOf(common);
    std::memcpy(result, &format, sizeof(format));
    DbgPrint("datarangeintersection STATUS_SUCCESS\n");
    return STATUS_SUCCESS;
}

bool MMEWave::isPinFree(ULONG pinId) const {
    const PCPIN_DESCRIPTOR* pin = mFilter != nullptr ? mFilter->pinDescriptor(pinId) : nullptr;
    if (pin == nullptr) {
        DbgPrint("MMEWave::DataRangeIntersection !pPinDescriptor\n");
        return false;
    }
    if (pin->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT && mCapture.stream) {
        DbgPrint("MMEWave::DataRangeIntersection ERROR: capture stream already allocated\n");
        return false;
    }
    if (pin->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_IN && mRender.stream) {
        DbgPrint("MMEWave::DataRangeIntersection ERROR: render stream already allocated\n");
        return false;
    }
    return true;
}

// The device has one clock, which an open stream or a digital input may have fixed already.
bool MMEWave::isRateAvailable(uint32_t rate) const {
    if (hasStream() && rate != mMMEAdapter->getDriverRate()) {
        DbgPrint("...cDataRangeIntersection.MinimumSampleFrequency != uHWFrequency\n");
        return false;
    }
    const uint32_t lockedRate = mMMEAdapter->getDigitalLockedRate();
    if (lockedRate != 0 && rate != lockedRate) {
        DbgPrint("...cDataRangeIntersection.MinimumSampleFrequency != uHWDigitalLockedFrequency\n");
        return false;
    }
    return true;
}
