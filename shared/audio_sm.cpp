#include "shared/audio_sm.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "shared/debug_log.h"

namespace {

constexpr uint32_t kJustifyShift = 8;
constexpr int32_t kLowestSample = -0x800000;
constexpr int32_t kHighestSample = 0x7FFFFF;

constexpr uint32_t bytesOf(uint32_t samples) {
    return samples * sizeof(int32_t);
}

bool isWithinFullScale(const int32_t* samples, uint32_t count) {
    uint32_t bitsInUse = 0;
    for (size_t i = 0; i < count; ++i) {
        bitsInUse |= static_cast<uint32_t>(samples[i]) - static_cast<uint32_t>(kLowestSample);
    }
    return bitsInUse <= uint32_t{kHighestSample - kLowestSample};
}

// Calls visit(index in the ring, index in the caller's buffer, count), all in samples, for each contiguous run.
template <typename Visitor>
void forEachRun(RingGeometry layout, uint32_t position, uint32_t frames, Visitor visit) {
    const uint32_t channels = layout.channels();
    uint32_t index = position % layout.maxFrames();
    for (uint32_t done = 0; done < frames; index = 0) {
        const uint32_t run = std::min(frames - done, layout.maxFrames() - index);
        visit(index * channels, done * channels, run * channels);
        done += run;
    }
}

}  // namespace

// A library's memcpy may take a string instruction, which some processors run far slower than vector moves at the sizes
// of a pass, so the compiler must not make this loop one.
[[clang::no_builtin("memcpy")]] uint32_t copySamples(int32_t* __restrict destination, const int32_t* __restrict source,
                                                     uint32_t count) {
    constexpr uint32_t kVectorSamples = sizeof(__m128i) / sizeof(int32_t);
    uint32_t done = 0;
    for (; done + 2 * kVectorSamples <= count; done += 2 * kVectorSamples) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done + kVectorSamples));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + done), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + done + kVectorSamples), second);
    }
    for (; done < count; ++done) {
        destination[done] = source[done];
    }
    return bytesOf(count);
}

uint32_t leftJustifySamples(int32_t* __restrict destination, const int32_t* __restrict source, uint32_t count) {
    for (size_t i = 0; i < count; ++i) {
        destination[i] = source[i] << kJustifyShift;
    }
    return bytesOf(count);
}

uint32_t addSamples(int32_t* __restrict destination, const int32_t* __restrict source, uint32_t count) {
    // Unsigned, because a client can hand us anything and the sum must wrap.
    for (size_t i = 0; i < count; ++i) {
        destination[i] = static_cast<int32_t>(static_cast<uint32_t>(destination[i]) + static_cast<uint32_t>(source[i]));
    }
    return bytesOf(count);
}

// Clipping is rare, so the samples are first taken as if none were needed; only a run that was beyond full scale is
// taken again.
uint32_t saturateAndLeftJustifySamples(int32_t* __restrict destination, const int32_t* __restrict source,
                                       uint32_t count) {
    uint32_t bitsInUse = 0;
    for (size_t i = 0; i < count; ++i) {
        bitsInUse |= static_cast<uint32_t>(source[i]) - static_cast<uint32_t>(kLowestSample);
        destination[i] = static_cast<int32_t>(static_cast<uint32_t>(source[i]) << kJustifyShift);
    }
    if (bitsInUse > uint32_t{kHighestSample - kLowestSample}) {
        for (size_t i = 0; i < count; ++i) {
            destination[i] = std::clamp(source[i], kLowestSample, kHighestSample) << kJustifyShift;
        }
    }
    return bytesOf(count);
}

void saturateAndLeftJustify(int32_t* samples, uint32_t count) {
    // SSE2 has no minimum or maximum of such integers, so clipping costs several times as much as finding it needless.
    if (!isWithinFullScale(samples, count)) {
        for (size_t i = 0; i < count; ++i) {
            samples[i] = std::clamp(samples[i], kLowestSample, kHighestSample);
        }
    }
    for (size_t i = 0; i < count; ++i) {
        samples[i] <<= kJustifyShift;
    }
}

void AudioSM::initAudioSM(uint32_t nChannels, uint32_t frequency) {
    debugLog("AudioSM::initAudioSM nChannels:%d nFrequency:%d", nChannels, frequency);
    if (nChannels == 0) {
        debugLog("AudioSM::init nChannels is 0");
    } else if (nChannels > kMaxChannels) {
        debugLog("AudioSM::init nChannels is %d", nChannels);
    }

    const RingGeometry layout(nChannels);
    mChannelsPerFrame = layout.channels();
    mMaxFrames = layout.maxFrames();
    nFrequency = frequency;
    mQuarterFrequency = frequency / 4;
    mAnchors = {};
    mAnchorSelect = 1;
    mFramesWritten = 0;
    mWriteOffset = 0;
    mReservedWords = {};

    const uint32_t usedSamples = layout.maxFrames() * layout.channels();
    if (usedSamples != nMaxSamples) {
        debugLog("AudioSM::init nUsedSamples != nMaxSamples %d - %d", usedSamples, nMaxSamples);
    }
}

void AudioSM::clearRing() {
    std::memset(mSamples.data(), 0, sizeof(mSamples));
}

void AudioSM::writeFrames(RingGeometry layout, const int32_t* source, uint32_t frames, uint32_t offset) {
    mWriteOffset.store(offset, std::memory_order_release);
    const uint32_t written = mFramesWritten;
    if (source != nullptr) {
        forEachRun(layout, written + offset, frames, [&](uint32_t inRing, uint32_t inSource, uint32_t count) {
            copySamples(&mSamples[inRing], source + inSource, count);
        });
    }
    mFramesWritten.store(written + frames, std::memory_order_release);
}

void AudioSM::readFrames(RingGeometry layout, uint32_t& position, int32_t* destination, uint32_t frames, int64_t& time,
                         SampleCallback callback) const {
    if (destination != nullptr && callback != nullptr) {
        forEachRun(layout, position, frames, [&](uint32_t inRing, uint32_t inDestination, uint32_t count) {
            callback(destination + inDestination, &mSamples[inRing], count);
        });
    }
    timeOfPosition(mAnchors[mAnchorSelect != 0 ? 0 : 1], position, time);
    position += frames;
}

void AudioSM::clearFrames(RingGeometry layout, uint32_t position, uint32_t frames) {
    forEachRun(layout, position, frames,
               [&](uint32_t inRing, uint32_t, uint32_t count) { std::memset(&mSamples[inRing], 0, bytesOf(count)); });
}

// The anchor may lie in a client's memory. Its span is read once, and no value in it can make the arithmetic trap:
// everything wraps, and the one division that can overflow is done as a negation.
void AudioSM::timeOfPosition(const AudioSMTimeAnchor& anchor, uint32_t position, int64_t& time) {
    const int64_t frameSpan = static_cast<const volatile int64_t&>(anchor.frameSpan);
    if (frameSpan == 0) {
        time = 0;
        return;
    }
    const uint64_t scaled = (uint64_t{position} - anchor.position) * static_cast<uint64_t>(anchor.timeSpan);
    const uint64_t elapsed =
        frameSpan == -1 ? -scaled : static_cast<uint64_t>(static_cast<int64_t>(scaled) / frameSpan);
    time = static_cast<int64_t>(static_cast<uint64_t>(anchor.time) + elapsed);
}
