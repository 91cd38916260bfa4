// The bit-sliced coders that the driver runs. Both directions line up sixteen bytes so that the wanted bits are their
// top bits, collect those with one byte-mask extraction, and shift the next ones up.
#include <emmintrin.h>

#include "shared/unaligned.h"
#include "usbdriver/coders/bit_sliced.h"

namespace {

// --- Decoding ---

// One byte of each unit of a half, the first unit in the highest place, as a mask wants them.
struct ReversedUnits {
    __m128i upper;  // Units 0 to 15: bits 31 to 16 of the samples.
    __m128i lower;  // Units 16 to 23, then zeros: bits 15 to 0.
};

// Words 0 to 7 become 3 2 1 0 7 6 5 4 after the two shuffles within the halves, and 7 to 0 once
// the halves are swapped.
__m128i reverseWords(__m128i words) {
    constexpr int kBackwards = _MM_SHUFFLE(0, 1, 2, 3);
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(words, kBackwards), kBackwards),
                             _MM_SHUFFLE(1, 0, 3, 2));
}

// SSE2 has no shuffle for single bytes, so the two bytes of each word are swapped first and then
// the words are reversed.
__m128i reverseBytes(__m128i bytes) {
    return reverseWords(_mm_or_si128(_mm_slli_epi16(bytes, 8), _mm_srli_epi16(bytes, 8)));
}

ReversedUnits loadByteUnits(const uint8_t* half) {
    // The second load takes only the last eight units, so it does not read past the 24 units of
    // the half. After the reversal they are in the upper eight bytes, with the zeros below.
    return {reverseBytes(loadUnaligned<__m128i>(half)), reverseBytes(loadUnaligned<__m128i, 8>(half + 16))};
}

// For frames whose units are two bytes wide. Byte 0 holds lanes 0 to 7 and byte 1 lanes 8 to 15.
template <int Byte>
ReversedUnits loadWordUnits(const uint8_t* half) {
    const auto eight = [half](size_t unit) {
        const __m128i words = reverseWords(loadUnaligned<__m128i>(half + 2 * unit));
        // The pack below saturates, so a word with anything left in its upper byte would come out
        // as 255 or 0 instead of its low byte.
        return _mm_and_si128(_mm_srli_epi16(words, 8 * Byte), _mm_set1_epi16(UINT8_MAX));
    };
    // The first argument of a pack fills the low half, so the later units are named first.
    return {_mm_packus_epi16(eight(8), eight(0)), _mm_packus_epi16(_mm_setzero_si128(), eight(16))};
}

// Writes every second sample.
template <size_t Lanes>
void extractLanes(ReversedUnits units, uint32_t* samples) {
#pragma unroll
    for (size_t lane = 0; lane < Lanes; ++lane) {
        // Lane 2 needs a shift of 5 to bring its bit 2 to bit 7. The shift also carries bits from
        // one byte into the next, but they land below bit 7, and the mask reads nothing else.
        const int toTop = kLanesPerByte - 1 - lane;
        auto* halves = reinterpret_cast<uint16_t*>(samples + 2 * lane);
        // The lower half of a little-endian sample comes first. Its mask has units 16 to 23 in
        // bits 15 to 8 and the zeros below them, so the sample's lowest byte is 0.
        halves[0] = _mm_movemask_epi8(_mm_slli_epi64(units.lower, toTop));
        halves[1] = _mm_movemask_epi8(_mm_slli_epi64(units.upper, toTop));
    }
}

// --- Encoding ---

// Two lanes of a frame, as eight words: the four bytes of the even samples, then those of the odd ones.
template <size_t Channels, size_t FirstLane>
__m128i loadTwoLanes(const uint32_t* samples) {
    const auto pair = [samples](size_t lane) {
        // A lane that the format lacks is filled with zeros without reading beyond the frame, so
        // the rest of the encoder can work on eight lanes whatever the channel count.
        return _mm_cvtsi64_si128(lane < Channels / 2 ? loadUnaligned<int64_t>(samples + 2 * lane) : 0);
    };
    return _mm_unpacklo_epi8(pair(FirstLane), pair(FirstLane + 1));
}

// Turns one byte of each lane into eight units. With a copy beside it that is one bit ahead, a mask is two units.
void storeEightUnits(uint8_t* wire, __m128i lanesAndAhead) {
#pragma unroll
    for (size_t unit = 0; unit < 8; unit += 2) {
        // The low eight mask bits are the lanes of this unit and the high eight those of the next.
        // With unit at 2, they come from bits 5 and 4 of the lanes' bytes and are stored as units
        // 2 and 3.
        storeUnaligned<uint16_t>(wire + unit, _mm_movemask_epi8(_mm_slli_epi64(lanesAndAhead, unit)));
    }
}

// Each argument holds four lanes' bytes 0, then their bytes 1, 2 and 3. Byte 0 does not travel.
void storeHalf(uint8_t* wire, __m128i lowLanes, __m128i highLanes) {
    const __m128i bytes01 = _mm_unpacklo_epi32(lowLanes, highLanes);
    const __m128i bytes23 = _mm_unpackhi_epi32(lowLanes, highLanes);
    // Byte 3 of the samples goes out first, as the highest bits lead. The copy shifted by one also
    // takes in the top bit of the neighbouring lane as its bit 0. Further shifts of at most 6
    // bring that bit no higher than bit 6, so it never shows in a mask.
    storeEightUnits(wire, _mm_unpackhi_epi64(bytes23, _mm_slli_epi64(bytes23, 1)));
    storeEightUnits(wire + 8, _mm_unpacklo_epi64(bytes23, _mm_slli_epi64(bytes23, 1)));
    storeEightUnits(wire + 16, _mm_unpackhi_epi64(bytes01, _mm_slli_epi64(bytes01, 1)));
}

// Works in XMM registers, so a pass has to open its FpuBracket before it calls a coder built on
// this type.
struct Sse2 {
    template <size_t Channels>
    static void decodeFrame(const uint8_t* wire, uint32_t* samples) {
        using Block = SlicedInput<Channels>;
        constexpr size_t kLanes = Channels / 2;
        for (size_t half = 0; half < 2; ++half) {
            const uint8_t* units = wire + half * Block::kHalfBytes;
            // The choice is made at compile time because the other branch subtracts eight lanes,
            // which would wrap around for a narrow format. With 18 channels, byte 0 gives lanes 0
            // to 7 and byte 1 gives lane 8, which is written to samples 16 and 17.
            if constexpr (Block::kUnitBytes == 1) {
                extractLanes<kLanes>(loadByteUnits(units), samples + half);
            } else {
                extractLanes<kLanesPerByte>(loadWordUnits<0>(units), samples + half);
                extractLanes<kLanes - kLanesPerByte>(loadWordUnits<1>(units), samples + 2 * kLanesPerByte + half);
            }
        }
    }

    // Transposes the frame in steps: bytes of two lanes are paired, then of four, and storeHalf
    // joins all eight. The low halves of the unpacked words hold the even samples, which form the
    // first half of the wire frame, and the high halves hold the odd ones.
    template <size_t Channels>
    static void encodeFrame(const uint32_t* samples, uint8_t* wire) {
        const __m128i lanes01 = loadTwoLanes<Channels, 0>(samples);
        const __m128i lanes23 = loadTwoLanes<Channels, 2>(samples);
        const __m128i lanes45 = loadTwoLanes<Channels, 4>(samples);
        const __m128i lanes67 = loadTwoLanes<Channels, 6>(samples);
        storeHalf(wire, _mm_unpacklo_epi16(lanes01, lanes23), _mm_unpacklo_epi16(lanes45, lanes67));
        storeHalf(wire + SlicedOutput::kHalfBytes, _mm_unpackhi_epi16(lanes01, lanes23),
                  _mm_unpackhi_epi16(lanes45, lanes67));
    }
};

constexpr DmaCoder decodeBitSliced2_SSE = decodeBitSliced<2, Sse2>;
constexpr DmaCoder decodeBitSliced4_SSE = decodeBitSliced<4, Sse2>;
constexpr DmaCoder decodeBitSliced6_SSE = decodeBitSliced<6, Sse2>;
constexpr DmaCoder decodeBitSliced8_SSE = decodeBitSliced<8, Sse2>;
constexpr DmaCoder decodeBitSliced10_SSE = decodeBitSliced<10, Sse2>;
constexpr DmaCoder decodeBitSliced12_SSE = decodeBitSliced<12, Sse2>;
constexpr DmaCoder decodeBitSliced14_SSE = decodeBitSliced<14, Sse2>;
constexpr DmaCoder decodeBitSliced16_SSE = decodeBitSliced<16, Sse2>;
constexpr DmaCoder decodeBitSliced18_SSE = decodeBitSliced<18, Sse2>;
constexpr DmaCoder decodeBitSliced20_SSE = decodeBitSliced<20, Sse2>;
constexpr DmaCoder decodeBitSliced22_SSE = decodeBitSliced<22, Sse2>;
constexpr DmaCoder decodeBitSliced24_SSE = decodeBitSliced<24, Sse2>;
constexpr DmaCoder decodeBitSliced26_SSE = decodeBitSliced<26, Sse2>;
constexpr DmaCoder decodeBitSliced28_SSE = decodeBitSliced<28, Sse2>;
constexpr DmaCoder decodeBitSliced30_SSE = decodeBitSliced<30, Sse2>;
constexpr DmaCoder decodeBitSliced32_SSE = decodeBitSliced<32, Sse2>;

constexpr DmaCoder encodeBitSliced2_SSE = encodeBitSliced<2, Sse2>;
constexpr DmaCoder encodeBitSliced4_SSE = encodeBitSliced<4, Sse2>;
constexpr DmaCoder encodeBitSliced6_SSE = encodeBitSliced<6, Sse2>;
constexpr DmaCoder encodeBitSliced8_SSE = encodeBitSliced<8, Sse2>;
constexpr DmaCoder encodeBitSliced10_SSE = encodeBitSliced<10, Sse2>;
constexpr DmaCoder encodeBitSliced12_SSE = encodeBitSliced<12, Sse2>;
constexpr DmaCoder encodeBitSliced14_SSE = encodeBitSliced<14, Sse2>;
constexpr DmaCoder encodeBitSliced16_SSE = encodeBitSliced<16, Sse2>;
constexpr DmaCoder encodeBitSliced8CopyPair0_SSE = encodeStaggered<8, 0, Sse2>;
constexpr DmaCoder encodeBitSliced8CopyPair1_SSE = encodeStaggered<8, 1, Sse2>;
constexpr DmaCoder encodeBitSliced8CopyPair2_SSE = encodeStaggered<8, 2, Sse2>;
constexpr DmaCoder encodeBitSliced8CopyPair3_SSE = encodeStaggered<8, 3, Sse2>;
constexpr DmaCoder encodeBitSliced10Staggered_SSE = encodeStaggered<10, 4, Sse2>;

}  // namespace

// Unlike the portable and scalar installers, this does not call installBlockedPcmCoders, so it
// leaves that part of the setup to whoever prepares the table.
void installSse2Coders() {
    gDmaCoderTable.bitSlicedDecoders = {
        decodeBitSliced2_SSE,  decodeBitSliced4_SSE,  decodeBitSliced6_SSE,  decodeBitSliced8_SSE,
        decodeBitSliced10_SSE, decodeBitSliced12_SSE, decodeBitSliced14_SSE, decodeBitSliced16_SSE,
        decodeBitSliced18_SSE, decodeBitSliced20_SSE, decodeBitSliced22_SSE, decodeBitSliced24_SSE,
        decodeBitSliced26_SSE, decodeBitSliced28_SSE, decodeBitSliced30_SSE, decodeBitSliced32_SSE,
    };
    gDmaCoderTable.bitSlicedEncoders = {
        encodeBitSliced2_SSE,  encodeBitSliced4_SSE,  encodeBitSliced6_SSE,  encodeBitSliced8_SSE,
        encodeBitSliced10_SSE, encodeBitSliced12_SSE, encodeBitSliced14_SSE, encodeBitSliced16_SSE,
    };
    gDmaCoderTable.pairCopyEncoders = {encodeBitSliced8CopyPair0_SSE, encodeBitSliced8CopyPair1_SSE,
                                       encodeBitSliced8CopyPair2_SSE, encodeBitSliced8CopyPair3_SSE};
    gDmaCoderTable.staggeredEncoder = encodeBitSliced10Staggered_SSE;
}
