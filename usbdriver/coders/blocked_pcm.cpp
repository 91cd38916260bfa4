// A block is made of groups of 32 samples. Within a group all of a channel's samples stand together.
#include "usbdriver/coders/blocked_pcm.h"

#include "shared/isoc_converters.h"
#include "shared/unaligned.h"
#include "usbdriver/coders/coder_table.h"

namespace {

constexpr size_t kGroupSamples = 32;
constexpr uint32_t kInputSamples = 4 * kGroupSamples;   // Of 32 bits: the whole block.
constexpr uint32_t kOutputSamples = 5 * kGroupSamples;  // Of 24 bits: the first 480 bytes.

using Group = std::array<uint32_t, kGroupSamples>;

// Each group is a matrix with rows of `Columns` samples; writes its columns as rows.
template <size_t Columns>
void transposeGroups(void* destination, const void* source, size_t samples) {
    // Columns has to divide 32, or the rows would not cover the group.
    constexpr size_t kRows = kGroupSamples / Columns;
    for (size_t group = 0; group < samples / kGroupSamples; ++group) {
        // The whole group is copied first, so no sample is overwritten before it is read.
        const auto before = loadUnaligned<Group>(static_cast<const uint8_t*>(source) + group * sizeof(Group));
        Group after;
#pragma unroll
        for (size_t i = 0; i < kGroupSamples; ++i) {
            // With 4 columns there are 8 rows: after[1] takes before[4], the first sample of the
            // second row, and after[8] takes before[1].
            after[i] = before[i % kRows * Columns + i / kRows];
        }
        storeUnaligned(static_cast<uint8_t*>(destination) + group * sizeof(Group), after);
    }
}

bool hasBuffers(const DmaCoderJob* job) {
    return job != nullptr && job->source != nullptr && job->destination != nullptr;
}

template <size_t Channels>
uint32_t decodeBlockedPcm(const DmaCoderJob* job) {
    if (hasBuffers(job)) {
        // On the wire each channel is a row of 32 / Channels samples, and transposing makes each
        // row a frame. With 32 channels a row is one sample, and this is a plain copy.
        transposeGroups<kGroupSamples / Channels>(job->destination, job->source, kInputSamples);
    }
    return kInputSamples;
}

template <size_t Channels>
uint32_t encodeBlockedPcm(const DmaCoderJob* job) {
    std::array<uint32_t, kOutputSamples> wireOrder;
    if (hasBuffers(job)) {
        IsoConvJob packing{job->destination, job->source, kOutputSamples};
        // With 32 channels a group holds one sample of each, which is already the wire order, so
        // the packing reads the source directly.
        if constexpr (Channels < kGroupSamples) {
            transposeGroups<Channels>(wireOrder.data(), job->source, kOutputSamples);
            packing.source = wireOrder.data();
        }
        encodeIsoc24(&packing);
    }
    // Source bytes, not samples: 160 * 4 = 640, whatever the channel count and even without
    // buffers.
    return sizeof(wireOrder);
}

constexpr DmaCoder decodeBlockedPcm8 = decodeBlockedPcm<8>;
constexpr DmaCoder decodeBlockedPcm16 = decodeBlockedPcm<16>;
constexpr DmaCoder decodeBlockedPcm32 = decodeBlockedPcm<32>;
constexpr DmaCoder encodeBlockedPcm8 = encodeBlockedPcm<8>;
constexpr DmaCoder encodeBlockedPcm16 = encodeBlockedPcm<16>;
constexpr DmaCoder encodeBlockedPcm32 = encodeBlockedPcm<32>;

}  // namespace

void installBlockedPcmCoders() {
    // The order matters, since the lookup takes slot n for 8 << n channels.
    gDmaCoderTable.blockedPcmDecoders = {decodeBlockedPcm8, decodeBlockedPcm16, decodeBlockedPcm32};
    gDmaCoderTable.blockedPcmEncoders = {encodeBlockedPcm8, encodeBlockedPcm16, encodeBlockedPcm32};
}
