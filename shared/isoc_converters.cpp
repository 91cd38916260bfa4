#include "shared/isoc_converters.h"

#include <emmintrin.h>

#include <cstring>

#include "shared/unaligned.h"

namespace {

constexpr size_t kSampleBytes = sizeof(uint32_t);

// The compiler's vector types take the integer operators, so one formula serves one sample and four.
using FourSamples = uint32_t __attribute__((vector_size(16)));
using TwoPairs = uint64_t __attribute__((vector_size(16)));

using Conversion = void (*)(uint8_t* destination, const uint8_t* source, size_t samples);

template <uint32_t WireBytes, Conversion convert>
uint32_t encode(const IsoConvJob* job) {
    if (job == nullptr) {
        return 0;
    }
    if (job->source != nullptr && job->destination != nullptr) {
        convert(static_cast<uint8_t*>(job->destination), static_cast<const uint8_t*>(job->source), job->count);
    }
    return job->count * WireBytes;
}

template <uint32_t WireBytes, Conversion convert>
uint32_t decode(const IsoConvJob* job) {
    if (job == nullptr) {
        return 0;
    }
    const uint32_t samples = job->count / WireBytes;
    if (job->source != nullptr && job->destination != nullptr) {
        convert(static_cast<uint8_t*>(job->destination), static_cast<const uint8_t*>(job->source), samples);
    }
    return samples;
}

// --- 32 and 16 bits ---

void copy32(uint8_t* destination, const uint8_t* source, size_t samples) {
    memcpy(destination, source, samples * kSampleBytes);
}

void pack16(uint8_t* wire, const uint8_t* source, size_t samples) {
    for (size_t i = 0; i < samples; ++i) {
        storeUnaligned<uint16_t>(wire + 2 * i, loadUnaligned<uint32_t>(source + kSampleBytes * i) >> 16);
    }
}

void pack16Grouped(uint8_t* wire, const uint8_t* source, size_t samples) {
    constexpr size_t kGroup = 8;
    for (; samples >= kGroup; samples -= kGroup, source += kGroup * kSampleBytes, wire += kGroup * 2) {
        const auto first = loadUnaligned<FourSamples>(source);
        const auto second = loadUnaligned<FourSamples>(source + sizeof(first));
        const __m128i left = _mm_srai_epi32(__builtin_shufflevector(first, second, 0, 2, 4, 6), 16);
        const __m128i right = _mm_srai_epi32(__builtin_shufflevector(first, second, 1, 3, 5, 7), 16);
        storeUnaligned(wire, _mm_packs_epi32(left, right));
    }
    memset(wire, 0, samples * 2);
}

template <size_t Copies>
void unpack16(uint8_t* destination, const uint8_t* wire, size_t samples) {
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t sample = uint32_t{loadUnaligned<uint16_t>(wire + 2 * i)} << 16;
        for (size_t copy = 0; copy < Copies; ++copy) {
            storeUnaligned(destination + kSampleBytes * (Copies * i + copy), sample);
        }
    }
}

// --- 24 bits ---

// A byte order turns a sample into its three wire bytes, read as a little-endian number, and back.
struct LittleEndian {
    static auto toWire(auto sample) { return sample >> 8; }
    static auto fromWire(auto wire) { return wire << 8; }
};

struct BigEndian {
    static auto toWire(auto sample) { return sample >> 24 | (sample >> 8 & 0xFF00) | (sample << 8 & 0xFF0000); }
    static auto fromWire(auto wire) { return wire << 24 | (wire << 8 & 0xFF0000) | (wire >> 8 & 0xFF00); }
};

struct MsbLsbMid {
    static auto toWire(auto sample) { return sample >> 24 | (sample & 0xFFFF00); }
    static auto fromWire(auto wire) { return wire << 24 | (wire & 0xFFFF00); }
};

constexpr size_t kPackedBytes = 3;
constexpr size_t kStep = 4;
constexpr uint64_t kLow24 = 0xFFFFFF;

// Writes two bytes too many, so another sample must follow.
void storeFourPacked(uint8_t* wire, FourSamples values) {
    const TwoPairs spaced = values;
    const TwoPairs pairs = (spaced & kLow24) | (spaced >> 8 & ~kLow24);
    storeUnaligned<uint64_t>(wire, pairs[0]);
    storeUnaligned<uint64_t>(wire + 2 * kPackedBytes, pairs[1]);
}

// The top byte of each value is left over from a neighbour; no byte order looks at it.
FourSamples loadFourPacked(const uint8_t* wire) {
    const TwoPairs pairs = {loadUnaligned<uint64_t>(wire), loadUnaligned<uint64_t>(wire + 4) >> 16};
    return __builtin_shufflevector(FourSamples(pairs), FourSamples(pairs >> 24), 0, 4, 2, 6);
}

template <typename Order>
void pack24(uint8_t* wire, const uint8_t* source, size_t samples) {
#pragma unroll 2
    for (; samples > kStep; samples -= kStep, source += kStep * kSampleBytes, wire += kStep * kPackedBytes) {
        storeFourPacked(wire, Order::toWire(loadUnaligned<FourSamples>(source)));
    }
    for (; samples > 0; --samples, source += kSampleBytes, wire += kPackedBytes) {
        storeUnaligned<uint32_t, kPackedBytes>(wire, Order::toWire(loadUnaligned<uint32_t>(source)));
    }
}

template <int... SourceChannels>
void pack24Routed(uint8_t* wire, const uint8_t* source, size_t samples) {
    for (; samples >= kStep; samples -= kStep, source += kStep * kSampleBytes, wire += kStep * kPackedBytes) {
        const auto frame = loadUnaligned<FourSamples>(source);
        const FourSamples routed = {frame[SourceChannels - 1]...};
        if (samples >= 2 * kStep) {
            storeFourPacked(wire, LittleEndian::toWire(routed));
        } else {
            pack24<LittleEndian>(wire, reinterpret_cast<const uint8_t*>(&routed), kStep);
        }
    }
}

template <typename Order>
void unpack24(uint8_t* destination, const uint8_t* wire, size_t samples) {
    for (; samples >= kStep; samples -= kStep, wire += kStep * kPackedBytes, destination += kStep * kSampleBytes) {
        storeUnaligned(destination, Order::fromWire(loadFourPacked(wire)));
    }
    for (; samples > 0; --samples, wire += kPackedBytes, destination += kSampleBytes) {
        storeUnaligned(destination, Order::fromWire(loadUnaligned<uint32_t, kPackedBytes>(wire)));
    }
}

}  // namespace

// clang-format off
uint32_t encodeIsoc16(const IsoConvJob* job)             { return encode<2, pack16>(job); }
uint32_t encodeIsoc16Grouped(const IsoConvJob* job)      { return encode<2, pack16Grouped>(job); }
uint32_t encodeIsoc24(const IsoConvJob* job)             { return encode<3, pack24<LittleEndian>>(job); }
uint32_t encodeIsoc24BigEndian(const IsoConvJob* job)    { return encode<3, pack24<BigEndian>>(job); }
uint32_t encodeIsoc24MsbLsbMid(const IsoConvJob* job)    { return encode<3, pack24<MsbLsbMid>>(job); }
uint32_t encodeIsoc24Route1212(const IsoConvJob* job)    { return encode<3, pack24Routed<1, 2, 1, 2>>(job); }
uint32_t encodeIsoc24Route3412(const IsoConvJob* job)    { return encode<3, pack24Routed<3, 4, 1, 2>>(job); }
uint32_t encodeIsoc24Route3434(const IsoConvJob* job)    { return encode<3, pack24Routed<3, 4, 3, 4>>(job); }
uint32_t encodeIsoc32(const IsoConvJob* job)             { return encode<4, copy32>(job); }

uint32_t decodeIsoc16(const IsoConvJob* job)             { return decode<2, unpack16<1>>(job); }
uint32_t decodeIsoc16MonoToStereo(const IsoConvJob* job) { return 2 * decode<2, unpack16<2>>(job); }
uint32_t decodeIsoc24(const IsoConvJob* job)             { return decode<3, unpack24<LittleEndian>>(job); }
uint32_t decodeIsoc24BigEndian(const IsoConvJob* job)    { return decode<3, unpack24<BigEndian>>(job); }
uint32_t decodeIsoc24MsbLsbMid(const IsoConvJob* job)    { return decode<3, unpack24<MsbLsbMid>>(job); }
uint32_t decodeIsoc32(const IsoConvJob* job)             { return decode<4, copy32>(job); }
// clang-format on
