// A stream of the system's sound stack. It finds its format by intersecting ranges, opens the wave filter's pin with
// the very format that it was given, and packs or unpacks the PCM with code of its own.
//
//     sim::SoundStream speakers(*sim::SoundCard::below(device), sim::SoundStream::Render);
//     speakers.open({.rate = 48000, .channels = 2, .bits = 24});
//     speakers.play([](uint64_t frame, uint32_t channel) { return ...; });
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "simulator/portclass/wave_pin.h"

namespace sim {

struct SoundFormat {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;

    bool operator==(const SoundFormat&) const = default;
};

// A data format with its wave fields.
struct WaveDataFormat {
    KSDATAFORMAT header;
    WAVEFORMATEXTENSIBLE wave;

    // As an application would write it down, without asking the filter.
    static WaveDataFormat of(SoundFormat format);
};

// The range that takes nothing but the format, or fewer channels of it.
KSDATARANGE_AUDIO rangeOf(SoundFormat format);

class SoundStream {
public:
    enum Flow : uint8_t { Capture, Render };

    // Both run at DISPATCH_LEVEL, with left-justified samples. Frames count from the call to play().
    using Source = std::function<int32_t(uint64_t frame, uint32_t channel)>;
    using Sink = std::function<void(std::span<const int32_t> frame)>;

    SoundStream(SoundCard& card, Flow flow);

    // The ranges of the stream's pin.
    std::span<KSDATARANGE* const> ranges() const;
    // Tries the pin's ranges in their order, as Windows does: first for the size, then for the format.
    NTSTATUS intersect(KSDATARANGE_AUDIO wanted, WaveDataFormat& result);

    // The stream gets fewer channels than it asks for if the pin has no more.
    NTSTATUS open(SoundFormat wanted);
    NTSTATUS open(WaveDataFormat format);
    void close() { mPin.close(); }

    // These run the stream.
    void play(Source source);
    void record(Sink sink);

    const SoundFormat& format() const { return mFormat; }
    ULONG pinId() const { return mPinId; }
    WavePin& pin() { return mPin; }

private:
    SoundCard& mCard;
    ULONG mPinId = 0;
    SoundFormat mFormat;
    WavePin mPin;
};

}  // namespace sim
