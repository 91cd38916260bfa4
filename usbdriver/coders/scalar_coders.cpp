// The bit-sliced coders in general-purpose registers: one multiplication moves a whole byte of a sample.
#include "shared/unaligned.h"
#include "usbdriver/coders/bit_sliced.h"
#include "usbdriver/coders/blocked_pcm.h"

namespace {

constexpr uint64_t kLaneZero = 0x0101010101010101;

// Multiplying by this adds up copies that are nine bits apart, and no two of their bits ever meet.
constexpr uint64_t kDiagonal = 0x8040201008040201;

// Lane 0 of eight units as one byte, the first unit on top.
uint32_t gatherLane(uint64_t units) {
    // A unit's bit starts at 8 times its number, and the only copies to reach the top byte are
    // those whose shift makes up the difference. Unit 0 arrives at bit 63 by the copy moved 63
    // places, unit 1 goes from bit 8 to 62, and unit 7 stays at bit 56. What passes bit 63 is lost
    // and what stays below 56 is shifted out.
    return (units & kLaneZero) * kDiagonal >> 56;
}

// The reverse.
uint64_t spreadOverLane(uint8_t byte) {
    // The copies are nine bits apart and a byte has eight, so they do not overlap. The byte's bit
    // 7 lands in unit 0 and its bit 0 in unit 7: 0x80 gives 1, and 0x01 gives a 1 in the highest
    // byte.
    return byte * kDiagonal >> 7 & kLaneZero;
}

// One byte of each of eight units.
template <size_t UnitBytes>
uint64_t loadEightUnits(const uint8_t* first) {
    uint64_t units = 0;
    for (size_t unit = 0; unit < 8; ++unit) {
        // Unit k becomes byte k of the result. The value is widened before the shift, since the
        // last unit moves by 56 bits.
        units |= uint64_t{first[unit * UnitBytes]} << 8 * unit;
    }
    return units;
}

// Handles eight units at a time, where Portable handles one, and gives the same samples and wire
// bytes.
struct Scalar {
    template <size_t Channels>
    static void decodeFrame(const uint8_t* wire, uint32_t* samples) {
        using Block = SlicedInput<Channels>;
        for (size_t channel = 0; channel < Channels; ++channel) {
            const size_t lane = channel / 2;
            const uint8_t* half = wire + channel % 2 * Block::kHalfBytes + lane / kLanesPerByte;
            uint32_t sample = 0;
            for (size_t unit = 0; unit < kUnitsPerSample; unit += 8) {
                const uint64_t units = loadEightUnits<Block::kUnitBytes>(half + unit * Block::kUnitBytes);
                // Moving the lane down to bit 0 also drags in bits from the neighbouring bytes,
                // but gatherLane masks those away. Three rounds that gather A, B and C leave A in
                // bits 31 to 24, B below it, then C, and 0 in the lowest byte.
                sample = (sample | gatherLane(units >> lane % kLanesPerByte)) << 8;
            }
            samples[channel] = sample;
        }
    }

    // As in Portable, the lanes of a unit share one byte, so 16 channels are the limit.
    template <size_t Channels>
    static void encodeFrame(const uint32_t* samples, uint8_t* wire) {
        for (size_t half = 0; half < 2; ++half) {
            for (size_t unit = 0; unit < kUnitsPerSample; unit += 8) {
                uint64_t units = 0;
                for (size_t lane = 0; lane < Channels / 2; ++lane) {
                    // The uint8_t parameter cuts the shifted sample down to one byte: bits 31 to
                    // 24 for unit 0, 23 to 16 for unit 8 and 15 to 8 for unit 16. The lowest byte
                    // is not sent.
                    units |= spreadOverLane(samples[2 * lane + half] >> (24 - unit)) << lane;
                }
                // On a little-endian processor the lowest byte, which is the first unit, goes out
                // first.
                storeUnaligned(wire + half * SlicedOutput::kHalfBytes + unit, units);
            }
        }
    }
};

constexpr DmaCoder decodeBitSliced2_Scalar = decodeBitSliced<2, Scalar>;
constexpr DmaCoder decodeBitSliced4_Scalar = decodeBitSliced<4, Scalar>;
constexpr DmaCoder decodeBitSliced6_Scalar = decodeBitSliced<6, Scalar>;
constexpr DmaCoder decodeBitSliced8_Scalar = decodeBitSliced<8, Scalar>;
constexpr DmaCoder decodeBitSliced10_Scalar = decodeBitSliced<10, Scalar>;
constexpr DmaCoder decodeBitSliced12_Scalar = decodeBitSliced<12, Scalar>;
constexpr DmaCoder decodeBitSliced14_Scalar = decodeBitSliced<14, Scalar>;
constexpr DmaCoder decodeBitSliced16_Scalar = decodeBitSliced<16, Scalar>;
constexpr DmaCoder decodeBitSliced18_Scalar = decodeBitSliced<18, Scalar>;
constexpr DmaCoder decodeBitSliced20_Scalar = decodeBitSliced<20, Scalar>;
constexpr DmaCoder decodeBitSliced22_Scalar = decodeBitSliced<22, Scalar>;
constexpr DmaCoder decodeBitSliced24_Scalar = decodeBitSliced<24, Scalar>;
constexpr DmaCoder decodeBitSliced26_Scalar = decodeBitSliced<26, Scalar>;
constexpr DmaCoder decodeBitSliced28_Scalar = decodeBitSliced<28, Scalar>;
constexpr DmaCoder decodeBitSliced30_Scalar = decodeBitSliced<30, Scalar>;
constexpr DmaCoder decodeBitSliced32_Scalar = decodeBitSliced<32, Scalar>;

constexpr DmaCoder encodeBitSliced2_Scalar = encodeBitSliced<2, Scalar>;
constexpr DmaCoder encodeBitSliced4_Scalar = encodeBitSliced<4, Scalar>;
constexpr DmaCoder encodeBitSliced6_Scalar = encodeBitSliced<6, Scalar>;
constexpr DmaCoder encodeBitSliced8_Scalar = encodeBitSliced<8, Scalar>;
constexpr DmaCoder encodeBitSliced8CopyPair0_Scalar = encodeStaggered<8, 0, Scalar>;
constexpr DmaCoder encodeBitSliced8CopyPair1_Scalar = encodeStaggered<8, 1, Scalar>;
constexpr DmaCoder encodeBitSliced8CopyPair2_Scalar = encodeStaggered<8, 2, Scalar>;
constexpr DmaCoder encodeBitSliced8CopyPair3_Scalar = encodeStaggered<8, 3, Scalar>;
constexpr DmaCoder encodeBitSliced10Staggered_Scalar = encodeStaggered<10, 4, Scalar>;

}  // namespace

void installScalarCoders() {
    installBlockedPcmCoders();
    gDmaCoderTable.bitSlicedDecoders = {
        decodeBitSliced2_Scalar,  decodeBitSliced4_Scalar,  decodeBitSliced6_Scalar,  decodeBitSliced8_Scalar,
        decodeBitSliced10_Scalar, decodeBitSliced12_Scalar, decodeBitSliced14_Scalar, decodeBitSliced16_Scalar,
        decodeBitSliced18_Scalar, decodeBitSliced20_Scalar, decodeBitSliced22_Scalar, decodeBitSliced24_Scalar,
        decodeBitSliced26_Scalar, decodeBitSliced28_Scalar, decodeBitSliced30_Scalar, decodeBitSliced32_Scalar,
    };
    // Only the encoders for 2, 4, 6 and 8 channels are replaced. The entries for 10 to 16 channels
    // keep what the table held before, so whatever is to serve them has to be installed
    // separately.
    gDmaCoderTable.bitSlicedEncoders[0] = encodeBitSliced2_Scalar;
    gDmaCoderTable.bitSlicedEncoders[1] = encodeBitSliced4_Scalar;
    gDmaCoderTable.bitSlicedEncoders[2] = encodeBitSliced6_Scalar;
    gDmaCoderTable.bitSlicedEncoders[3] = encodeBitSliced8_Scalar;
    gDmaCoderTable.pairCopyEncoders = {encodeBitSliced8CopyPair0_Scalar, encodeBitSliced8CopyPair1_Scalar,
                                       encodeBitSliced8CopyPair2_Scalar, encodeBitSliced8CopyPair3_Scalar};
    gDmaCoderTable.staggeredEncoder = encodeBitSliced10Staggered_Scalar;
}
