/*
 * Plays and records PCM through one streaming pin of the wave port. Opening with a SoundFormat
 * turns it into a range, lets the miniport choose a format by intersection, and opens the pin with
 * the answer. That answer also sets mFormat, which play and record copy into their transfer
 * functions, so a stream must be opened before either is called. The transfers convert between the
 * pin's bytes and left-justified 32-bit samples.
 */
#include "simulator/portclass/sound_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "simulator/kernel/machine.h"

namespace sim {
namespace {

KSDATAFORMAT pcmHeader(ULONG size) {
    KSDATAFORMAT header = {};
    header.FormatSize = size;
    header.MajorFormat = guid::kAudio;
    header.SubFormat = guid::kPcm;
    header.Specifier = guid::kWaveFormat;
    return header;
}

ULONG findStreamingPin(std::span<const PCPIN_DESCRIPTOR> pins, KSPIN_DATAFLOW flow) {
    for (ULONG id = 0; id < pins.size(); ++id) {
        // A nonzero instance limit tells a streaming pin from a bridge pin; the first that fits
        // wins.
        if (pins[id].MaxGlobalInstanceCount != 0 && pins[id].KsPinDescriptor.DataFlow == flow) {
            return id;
        }
    }
    violation("the wave filter has no streaming pin for one direction");
}

}  // namespace

WaveDataFormat WaveDataFormat::of(SoundFormat format) {
    WaveDataFormat result = {.header = pcmHeader(sizeof(KSDATAFORMAT_WAVEFORMATEX)), .wave = {}};
    WAVEFORMATEX& wave = result.wave.Format;
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = static_cast<WORD>(format.channels);
    wave.nSamplesPerSec = format.rate;
    wave.wBitsPerSample = static_cast<WORD>(format.bits);
    // At 48000 Hz with 2 channels of 24 bits, a frame takes 2 * 24 / 8 = 6 bytes and a second
    // 288000.
    wave.nBlockAlign = static_cast<WORD>(format.channels * format.bits / 8);
    wave.nAvgBytesPerSec = wave.nBlockAlign * format.rate;
    result.header.SampleSize = wave.nBlockAlign;
    return result;
}

KSDATARANGE_AUDIO rangeOf(SoundFormat format) {
    // Bits and rate have equal lower and upper bounds, but the channel count is only a maximum, so
    // the answer may have fewer.
    return {pcmHeader(sizeof(KSDATARANGE_AUDIO)), format.channels, format.bits, format.bits, format.rate, format.rate};
}

SoundStream::SoundStream(SoundCard& card, Flow flow)
    : mCard(card),
      mPinId(findStreamingPin(card.wavePort().pins(), flow == Capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN)),
      mPin(card) {}

std::span<KSDATARANGE* const> SoundStream::ranges() const {
    const KSPIN_DESCRIPTOR& pin = mCard.wavePort().pins()[mPinId].KsPinDescriptor;
    return {pin.DataRanges, pin.DataRangesCount};
}

NTSTATUS SoundStream::intersect(KSDATARANGE_AUDIO wanted, WaveDataFormat& result) {
    const SoundCard::ControlLock lock(mCard);
    if (!mCard.isStarted()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    IMiniportWaveCyclic& miniport = mCard.wavePort().miniport();
    for (KSDATARANGE* own : ranges()) {
        ULONG size = 0;
        // With no room for a result, a range that matches answers STATUS_BUFFER_OVERFLOW and gives
        // the size it needs. Any other status means that the next range is tried.
        if (miniport.DataRangeIntersection(mPinId, &wanted.DataRange, own, 0, nullptr, &size) !=
            STATUS_BUFFER_OVERFLOW) {
            continue;
        }
        require(size <= sizeof(result), "an intersection is no wave format");
        // Wipes out what the caller or an earlier range left, so a field that the miniport fails
        // to write cannot pass for a good one.
        std::memset(&result, kGarbage, sizeof(result));
        if (NT_SUCCESS(miniport.DataRangeIntersection(mPinId, &wanted.DataRange, own, size, &result, &size))) {
            return STATUS_SUCCESS;
        }
    }
    return STATUS_NO_MATCH;
}

NTSTATUS SoundStream::open(SoundFormat wanted) {
    WaveDataFormat format = {};
    const NTSTATUS status = intersect(rangeOf(wanted), format);
    return NT_SUCCESS(status) ? open(format) : status;
}

NTSTATUS SoundStream::open(WaveDataFormat format) {
    mFormat = {format.wave.Format.nSamplesPerSec, format.wave.Format.nChannels, format.wave.Format.wBitsPerSample};

    // No longer than it says, so that the sanitizer sees a miniport read beyond it.
    std::vector<uint8_t> bytes(std::max<size_t>(format.header.FormatSize, sizeof(KSDATAFORMAT)));
    // The buffer is zeroed and holds at least a KSDATAFORMAT, even if FormatSize is 0. If
    // FormatSize exceeds the structure, the copy stops at the structure's end and the rest stays
    // zero.
    std::memcpy(bytes.data(), &format, std::min(bytes.size(), sizeof(format)));
    return mPin.open(mPinId, *reinterpret_cast<KSDATAFORMAT*>(bytes.data()));
}

void SoundStream::play(Source source) {
    // The frame counter lives in the function object, so it runs on from one transfer to the next.
    mPin.setTransfer(
        [source = std::move(source), format = mFormat, frame = uint64_t{0}](std::span<uint8_t> pcm) mutable {
            // The end is tested once per frame, so the span must hold whole frames.
            for (auto byte = pcm.begin(); byte != pcm.end(); ++frame) {
                for (uint32_t channel = 0; channel < format.channels; ++channel) {
                    const auto sample = static_cast<uint32_t>(source(frame, channel));
                    // Writes the top bits, lowest byte first. With 24 bits the shifts are 8, 16
                    // and 24, so 0x12345600 becomes 56 34 12.
                    for (uint32_t shift = 32 - format.bits; shift < 32; shift += 8) {
                        *byte++ = static_cast<uint8_t>(sample >> shift);
                    }
                }
            }
        });
    // The transfer must be set by now, because a render pin fills its whole buffer on the way to
    // RUN.
    mPin.setState(KSSTATE_RUN);
}

void SoundStream::record(Sink sink) {
    mPin.setTransfer([sink = std::move(sink), format = mFormat](std::span<uint8_t> pcm) {
        std::vector<int32_t> frame(format.channels);
        for (auto byte = pcm.begin(); byte != pcm.end();) {
            for (int32_t& sample : frame) {
                uint32_t word = 0;
                for (uint32_t shift = 32 - format.bits; shift < 32; shift += 8) {
                    // The mirror of play: a 16-bit sample lands in bits 16 to 31, which puts its
                    // sign bit on top and leaves the low half zero.
                    word |= uint32_t{*byte++} << shift;
                }
                sample = static_cast<int32_t>(word);
            }
            sink(frame);
        }
    });
    mPin.setState(KSSTATE_RUN);
}

}  // namespace sim
