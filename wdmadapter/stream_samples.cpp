#include "wdmadapter/stream_samples.h"

#include <algorithm>
#include <cstring>

#include "shared/isoc_converters.h"

namespace {

constexpr uint32_t kJustifyShift = 8;

// Narrows the frames in place.
void stripChannels(int32_t* samples, uint32_t frames, uint32_t from, uint32_t to) {
    for (size_t frame = 1; frame < frames; ++frame) {
        std::copy_n(samples + frame * from, to, samples + frame * to);
    }
}

// Widens the frames in place, last first, so that none is overwritten before it has moved.
void padChannels(int32_t* samples, uint32_t frames, uint32_t from, uint32_t to) {
    for (size_t frame = frames; frame-- > 0;) {
        int32_t* widened = samples + frame * to;
        std::memmove(widened, samples + frame * from, from * sizeof(int32_t));
        std::fill(widened + from, widened + to, 0);
    }
}

}  // namespace

void encodeStreamSamples(uint32_t frames, int32_t* samples, uint32_t ringChannels, uint8_t* pcm, PcmLayout layout) {
    const uint32_t bytes = frames * layout.bytesPerFrame();
    if (layout.channels > ringChannels) {
        std::memset(pcm, 0, bytes);
        return;
    }
    if (layout.channels < ringChannels) {
        stripChannels(samples, frames, ringChannels, layout.channels);
    }
    const IsoConvJob job{pcm, samples, frames * layout.channels};
    switch (layout.bits) {
    case 16:
        encodeIsoc16(&job);
        break;
    case 24:
        encodeIsoc24(&job);
        break;
    default:
        std::memcpy(pcm, samples, bytes);
    }
}

void decodeStreamSamples(uint32_t frames, const uint8_t* pcm, PcmLayout layout, int32_t* samples,
                         uint32_t ringChannels) {
    if (layout.channels > ringChannels) {
        std::fill_n(samples, frames * ringChannels, 0);
        return;
    }
    const uint32_t bytes = frames * layout.bytesPerFrame();
    const IsoConvJob job{samples, pcm, bytes};
    switch (layout.bits) {
    case 16:
        decodeIsoc16(&job);
        break;
    case 24:
        decodeIsoc24(&job);
        break;
    default:
        std::memcpy(samples, pcm, bytes);
    }
    if (layout.channels < ringChannels) {
        padChannels(samples, frames, layout.channels, ringChannels);
    }
}

void rightJustifySamples(int32_t* samples, uint32_t count) {
    for (size_t i = 0; i < count; ++i) {
        samples[i] >>= kJustifyShift;
    }
}
