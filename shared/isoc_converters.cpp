#include "shared/isoc_converters.h"

#include <cpuid.h>
#include <tmmintrin.h>

#include <array>
#include <atomic>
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

// A byte order turns a sample into its three wire bytes, read as a little-endian number, and back. `kWireBytes` says
// which byte of the sample each wire byte is, 3 being the most significant.
struct LittleEndian {
    static constexpr std::array<uint8_t, 3> kWireBytes = {1, 2, 3};
    static auto toWire(auto sample) { return sample >> 8; }
    static auto fromWire(auto wire) { return wire << 8; }
};

struct BigEndian {
    static constexpr std::array<uint8_t, 3> kWireBytes = {3, 2, 1};
    static auto toWire(auto sample) { return sample >> 24 | (sample >> 8 & 0xFF00) | (sample << 8 & 0xFF0000); }
    static auto fromWire(auto wire) { return wire << 24 | (wire << 8 & 0xFF0000) | (wire >> 8 & 0xFF00); }
};

struct MsbLsbMid {
    static constexpr std::array<uint8_t, 3> kWireBytes = {3, 1, 2};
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

// --- 24 bits, a byte shuffle at a time ---

// SSSE3 moves any bytes of a vector anywhere at once, which makes the 24-bit converters several times faster. A few
// 64-bit processors lack it, so it is looked for once; until then, and where it is missing, SSE2 does the work.
enum class Shuffles : uint8_t { Unknown, Present, Absent };
constinit std::atomic<Shuffles> gShuffles{Shuffles::Unknown};

bool hasShuffles() {
    Shuffles known = gShuffles.load(std::memory_order_relaxed);
    if (known == Shuffles::Unknown) {
        unsigned eax = 0;
        unsigned ebx = 0;
        unsigned ecx = 0;
        unsigned edx = 0;
        known = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0 ? Shuffles::Present
                                                                                      : Shuffles::Absent;
        gShuffles.store(known, std::memory_order_relaxed);
    }
    return known == Shuffles::Present;
}

constexpr size_t kShuffleSamples = 16;  // Four vectors of samples, three of wire bytes.
constexpr char kZeroByte = -128;        // A shuffle writes zero where its index has the top bit.
using ShuffleIndices = std::array<char, sizeof(__m128i)>;

// Which of four samples each wire sample is.
using Routing = std::array<uint8_t, kStep>;
constexpr Routing kInOrder = {0, 1, 2, 3};

// Four samples' wire bytes, packed at the start of the vector.
template <typename Order, Routing sources>
constexpr ShuffleIndices packingIndices() {
    ShuffleIndices indices{};
    indices.fill(kZeroByte);
    for (size_t sample = 0; sample < kStep; ++sample) {
        for (size_t byte = 0; byte < kPackedBytes; ++byte) {
            indices[sample * kPackedBytes + byte] =
                static_cast<char>(sources[sample] * kSampleBytes + Order::kWireBytes[byte]);
        }
    }
    return indices;
}

// Four samples from wire bytes that start `skip` bytes into the vector: packing undone, each byte going back where it
// came from.
template <typename Order, size_t skip>
constexpr ShuffleIndices unpackingIndices() {
    constexpr ShuffleIndices kPacking = packingIndices<Order, kInOrder>();
    ShuffleIndices indices{};
    indices.fill(kZeroByte);
    for (size_t wireByte = 0; wireByte < kStep * kPackedBytes; ++wireByte) {
        indices[static_cast<size_t>(kPacking[wireByte])] = static_cast<char>(skip + wireByte);
    }
    return indices;
}

__m128i loadIndices(const ShuffleIndices& indices) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices.data()));
}

[[gnu::target("ssse3")]] __m128i shuffled(const uint8_t* bytes, __m128i indices) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), indices);
}

// Packs whole runs of 16 samples and returns how many it took.
template <typename Order, Routing sources = kInOrder>
[[gnu::target("ssse3")]] size_t pack24Shuffled(uint8_t* wire, const uint8_t* source, size_t samples) {
    static constexpr ShuffleIndices kPacking = packingIndices<Order, sources>();
    const __m128i packing = loadIndices(kPacking);
    const size_t runs = samples / kShuffleSamples;
    for (size_t run = 0; run < runs;
         ++run, source += kShuffleSamples * kSampleBytes, wire += kShuffleSamples * kPackedBytes) {
        const __m128i first = shuffled(source, packing);
        const __m128i second = shuffled(source + sizeof(__m128i), packing);
        const __m128i third = shuffled(source + 2 * sizeof(__m128i), packing);
        const __m128i fourth = shuffled(source + 3 * sizeof(__m128i), packing);
        // Four runs of 12 bytes fill three vectors: the second starts 12 bytes into the first vector, the third 8 bytes
        // into the second and the fourth 4 bytes into the third.
        auto* const out = reinterpret_cast<__m128i*>(wire);
        _mm_storeu_si128(out, _mm_or_si128(first, _mm_slli_si128(second, 12)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(second, 4), _mm_slli_si128(third, 8)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(third, 8), _mm_slli_si128(fourth, 4)));
    }
    return runs * kShuffleSamples;
}

// Unpacks whole runs of 16 samples and returns how many it made. Reads no byte beyond them: the last four samples
// come from the last 16 bytes of the run.
template <typename Order>
[[gnu::target("ssse3")]] size_t unpack24Shuffled(uint8_t* destination, const uint8_t* wire, size_t samples) {
    static constexpr ShuffleIndices kUnpacking = unpackingIndices<Order, 0>();
    static constexpr ShuffleIndices kUnpackingLast = unpackingIndices<Order, 4>();
    const __m128i unpacking = loadIndices(kUnpacking);
    const __m128i unpackingLast = loadIndices(kUnpackingLast);
    const size_t runs = samples / kShuffleSamples;
    for (size_t run = 0; run < runs;
         ++run, wire += kShuffleSamples * kPackedBytes, destination += kShuffleSamples * kSampleBytes) {
        auto* const out = reinterpret_cast<__m128i*>(destination);
        _mm_storeu_si128(out, shuffled(wire, unpacking));
        _mm_storeu_si128(out + 1, shuffled(wire + kStep * kPackedBytes, unpacking));
        _mm_storeu_si128(out + 2, shuffled(wire + 2 * kStep * kPackedBytes, unpacking));
        _mm_storeu_si128(out + 3, shuffled(wire + 3 * kStep * kPackedBytes - kStep, unpackingLast));
    }
    return runs * kShuffleSamples;
}

// --- 24 bits, with SSE2 alone, and for what is left of a run ---

template <typename Order>
void pack24(uint8_t* wire, const uint8_t* source, size_t samples) {
    if (hasShuffles()) {
        const size_t done = pack24Shuffled<Order>(wire, source, samples);
        wire += done * kPackedBytes;
        source += done * kSampleBytes;
        samples -= done;
    }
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
    if (hasShuffles()) {
        const size_t done = pack24Shuffled<LittleEndian, Routing{SourceChannels - 1 ...}>(wire, source, samples);
        wire += done * kPackedBytes;
        source += done * kSampleBytes;
        samples -= done;
    }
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
    if (hasShuffles()) {
        const size_t done = unpack24Shuffled<Order>(destination, wire, samples);
        destination += done * kSampleBytes;
        wire += done * kPackedBytes;
        samples -= done;
    }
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

void selectIsocInstructions(IsocInstructions instructions) {
    gShuffles.store(instructions == IsocInstructions::Sse2 ? Shuffles::Absent : Shuffles::Unknown,
                    std::memory_order_relaxed);
}
