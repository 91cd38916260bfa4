// The bit-sliced coders in their plainest form, a bit at a time.
#include "usbdriver/coders/bit_sliced.h"
#include "usbdriver/coders/blocked_pcm.h"

namespace {

// decodeBitSliced, encodeBitSliced and encodeStaggered take this type as a template argument. Its
// wire layout must match that of Scalar and Sse2, since all three fill the same entries of
// gDmaCoderTable.
struct Portable {
    // Even channels come from the first half of the wire frame and odd ones from the second, and
    // each pair of channels shares a lane, which is one bit of every unit. Channel 5 is lane 2 of
    // the second half: byte 0 of each unit, bit 2. Channel 19 is lane 9 of that half: byte 1, bit
    // 1.
    template <size_t Channels>
    static void decodeFrame(const uint8_t* wire, uint32_t* samples) {
        using Block = SlicedInput<Channels>;
        for (size_t channel = 0; channel < Channels; ++channel) {
            const size_t lane = channel / 2;
            const uint8_t* units = wire + channel % 2 * Block::kHalfBytes + lane / kLanesPerByte;
            uint32_t sample = 0;
            for (size_t unit = 0; unit < kUnitsPerSample; ++unit) {
                // The first unit carries the sample's highest bit, so each later unit pushes the
                // earlier ones up by one.
                sample = sample << 1 | (units[unit * Block::kUnitBytes] >> lane % kLanesPerByte & 1);
            }
            // The bits received end up at the top of the 32-bit sample, with the low byte 0.
            samples[channel] = sample << 8;
        }
    }

    // The lanes of a unit are gathered in a single byte, which limits this to 16 channels. Lanes
    // beyond Channels / 2 go out as 0.
    template <size_t Channels>
    static void encodeFrame(const uint32_t* samples, uint8_t* wire) {
        for (size_t half = 0; half < 2; ++half) {
            for (size_t unit = 0; unit < kUnitsPerSample; ++unit) {
                uint8_t lanes = 0;
                for (size_t lane = 0; lane < Channels / 2; ++lane) {
                    // Unit 0 takes bit 31 and each later unit the bit below. With samples[2] at
                    // 0x80000000 and the other samples 0, the first byte of the first half is
                    // 0x02, as channel 2 is lane 1.
                    lanes |= (samples[2 * lane + half] >> (31 - unit) & 1) << lane;
                }
                wire[half * SlicedOutput::kHalfBytes + unit] = lanes;
            }
        }
    }
};

constexpr DmaCoder decodeBitSliced2 = decodeBitSliced<2, Portable>;
constexpr DmaCoder decodeBitSliced4 = decodeBitSliced<4, Portable>;
constexpr DmaCoder decodeBitSliced6 = decodeBitSliced<6, Portable>;
constexpr DmaCoder decodeBitSliced8 = decodeBitSliced<8, Portable>;
constexpr DmaCoder decodeBitSliced10 = decodeBitSliced<10, Portable>;
constexpr DmaCoder decodeBitSliced12 = decodeBitSliced<12, Portable>;
constexpr DmaCoder decodeBitSliced14 = decodeBitSliced<14, Portable>;
constexpr DmaCoder decodeBitSliced16 = decodeBitSliced<16, Portable>;
constexpr DmaCoder decodeBitSliced18 = decodeBitSliced<18, Portable>;
constexpr DmaCoder decodeBitSliced20 = decodeBitSliced<20, Portable>;
constexpr DmaCoder decodeBitSliced22 = decodeBitSliced<22, Portable>;
constexpr DmaCoder decodeBitSliced24 = decodeBitSliced<24, Portable>;
constexpr DmaCoder decodeBitSliced26 = decodeBitSliced<26, Portable>;
constexpr DmaCoder decodeBitSliced28 = decodeBitSliced<28, Portable>;
constexpr DmaCoder decodeBitSliced30 = decodeBitSliced<30, Portable>;
constexpr DmaCoder decodeBitSliced32 = decodeBitSliced<32, Portable>;

constexpr DmaCoder encodeBitSliced2 = encodeBitSliced<2, Portable>;
constexpr DmaCoder encodeBitSliced4 = encodeBitSliced<4, Portable>;
constexpr DmaCoder encodeBitSliced6 = encodeBitSliced<6, Portable>;
constexpr DmaCoder encodeBitSliced8 = encodeBitSliced<8, Portable>;
constexpr DmaCoder encodeBitSliced10 = encodeBitSliced<10, Portable>;
constexpr DmaCoder encodeBitSliced12 = encodeBitSliced<12, Portable>;
constexpr DmaCoder encodeBitSliced14 = encodeBitSliced<14, Portable>;
constexpr DmaCoder encodeBitSliced16 = encodeBitSliced<16, Portable>;
constexpr DmaCoder encodeBitSliced8CopyPair0 = encodeStaggered<8, 0, Portable>;
constexpr DmaCoder encodeBitSliced8CopyPair1 = encodeStaggered<8, 1, Portable>;
constexpr DmaCoder encodeBitSliced8CopyPair2 = encodeStaggered<8, 2, Portable>;
constexpr DmaCoder encodeBitSliced8CopyPair3 = encodeStaggered<8, 3, Portable>;
constexpr DmaCoder encodeBitSliced10Staggered = encodeStaggered<10, 4, Portable>;

}  // namespace

// Entry i of the decoder and encoder tables serves 2 * (i + 1) channels, so the order of the lists
// matters: entry 3 is the coder for 8 channels.
void installPortableCoders() {
    installBlockedPcmCoders();
    gDmaCoderTable.bitSlicedDecoders = {
        decodeBitSliced2,  decodeBitSliced4,  decodeBitSliced6,  decodeBitSliced8,
        decodeBitSliced10, decodeBitSliced12, decodeBitSliced14, decodeBitSliced16,
        decodeBitSliced18, decodeBitSliced20, decodeBitSliced22, decodeBitSliced24,
        decodeBitSliced26, decodeBitSliced28, decodeBitSliced30, decodeBitSliced32,
    };
    gDmaCoderTable.bitSlicedEncoders = {
        encodeBitSliced2,  encodeBitSliced4,  encodeBitSliced6,  encodeBitSliced8,
        encodeBitSliced10, encodeBitSliced12, encodeBitSliced14, encodeBitSliced16,
    };
    gDmaCoderTable.pairCopyEncoders = {encodeBitSliced8CopyPair0, encodeBitSliced8CopyPair1, encodeBitSliced8CopyPair2,
                                       encodeBitSliced8CopyPair3};
    gDmaCoderTable.staggeredEncoder = encodeBitSliced10Staggered;
}
