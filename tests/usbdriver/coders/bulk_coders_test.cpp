// Every coder of the table against the wire format, worked out a bit at a time. The buffers have exactly the size that
// a coder may touch, so that the address sanitizer sees any byte beyond.
#include <gtest/gtest.h>

#include "tests/usbdriver/coders/random_data.h"
#include "usbdriver/coders/coder_table.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<uint32_t>;

// The reference for decoders. A frame is 64 units of 8 bits, or of 16 above 16 channels, so 512
// bytes hold 8 frames or 4. Even channels lie in the first 32 units and odd ones in the last 32,
// each pair on its own bit of the unit.
Samples slicedSamplesOf(const Bytes& block, size_t channels) {
    const size_t unitBits = channels > 16 ? 16 : 8;
    Samples samples(block.size() * 8 / (64 * unitBits) * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t frame = i / channels;
        const size_t channel = i % channels;
        // The top bit comes first. Units 24 to 31 of each half are skipped, which leaves the low 8
        // bits of a sample zero.
        for (size_t unit = 0; unit < 24; ++unit) {
            const size_t bit = (frame * 64 + channel % 2 * 32 + unit) * unitBits + channel / 2;
            samples[i] |= (block[bit / 8] >> bit % 8 & 1U) << (31 - unit);
        }
    }
    return samples;
}

// The reference for encoders. Unlike the input, a frame has no padding: 24 bytes of even channels,
// then 24 of odd ones. The low 8 bits of a sample are dropped.
Bytes slicedWireOf(const Samples& samples, size_t channels) {
    Bytes wire(samples.size() / channels * 48);
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t frame = i / channels;
        const size_t channel = i % channels;
        for (size_t unit = 0; unit < 24; ++unit) {
            wire[frame * 48 + channel % 2 * 24 + unit] |= (samples[i] >> (31 - unit) & 1) << channel / 2;
        }
    }
    return wire;
}

// The ten channels that the wire carries when a pair is staggered.
Samples staggered(const Samples& samples, size_t channels, size_t pair, uint32_t lastRight) {
    Samples lanes;
    for (auto frame = samples.begin(); frame != samples.end(); frame += channels) {
        lanes.insert(lanes.end(), frame, frame + 8);
        // The right sample travels one frame late, beside the next frame's left one. The first
        // frame has no predecessor here, so it takes what the block before left over.
        lanes.push_back(frame == samples.begin() ? lastRight : (frame - channels)[2 * pair + 1]);
        lanes.push_back(frame[2 * pair]);
    }
    return lanes;
}

// Without a job a coder answers its block size, in samples for a decoder and in source bytes for
// an encoder. The pattern in the buffer exposes samples that the decoder leaves unwritten.
Samples decode(DmaCoder decoder, const void* block) {
    Samples samples(decoder(nullptr), 0xA5A5A5A5);
    const DmaCoderJob job{block, samples.data()};
    EXPECT_EQ(decoder(&job), samples.size());
    return samples;
}

// The number of samples must be a multiple of the encoder's block, or the loop would step past the
// end. The same carry serves all blocks, as it would in a running stream.
Bytes encode(DmaCoder encoder, const Samples& samples, uint32_t* carry = nullptr) {
    const size_t blockSamples = encoder(nullptr) / 4;
    Bytes wire;
    for (auto first = samples.begin(); first != samples.end(); first += blockSamples) {
        // A copy of just one block, since reading too far within the whole vector would go
        // unnoticed.
        const Samples source(first, first + blockSamples);
        Bytes block(480, 0xA5);
        const DmaCoderJob job{source.data(), block.data(), carry};
        EXPECT_EQ(encoder(&job), blockSamples * 4);
        wire.insert(wire.end(), block.begin(), block.end());
    }
    return wire;
}

// Emptied first, so that an encoder which this level does not provide is null and not left over
// from another level.
DmaCoderTable tableAt(int32_t level) {
    gDmaCoderTable = {};
    selectDmaCoders(level);
    return gDmaCoderTable;
}

class BulkCoders : public testing::TestWithParam<int32_t> {
protected:
    static constexpr size_t kBlocks = 12;
    const DmaCoderTable mTable = tableAt(GetParam());
    // A fixed seed, so each test sees the same data at every level and in every run.
    std::mt19937 mRandom{1};
};

INSTANTIATE_TEST_SUITE_P(Forms, BulkCoders, testing::Values(kCpuLevelPortable, kCpuLevelScalar, kCpuLevelBest));

TEST_P(BulkCoders, DecodeBitSlicedBlocks) {
    for (size_t channels = 2; channels <= 32; channels += 2) {
        const DmaCoder decoder = mTable.bitSlicedDecoders[channels / 2 - 1];
        // All ones show that the padding is ignored: every sample must be 0xFFFFFF00.
        std::vector<Bytes> blocks = {Bytes(512, 0), Bytes(512, 0xFF)};
        while (blocks.size() < kBlocks) {
            blocks.push_back(randomBytes(512, mRandom));
        }
        for (const Bytes& block : blocks) {
            ASSERT_EQ(decode(decoder, block.data()), slicedSamplesOf(block, channels)) << channels << " channels";
        }
    }
}

TEST_P(BulkCoders, EncodeBitSlicedBlocks) {
    // The scalar level has encoders for up to 8 channels only, and the table must say so with
    // null.
    const size_t mostChannels = GetParam() == kCpuLevelScalar ? 8 : 16;
    for (size_t channels = 2; channels <= 16; channels += 2) {
        const DmaCoder encoder = mTable.bitSlicedEncoders[channels / 2 - 1];
        ASSERT_EQ(encoder != nullptr, channels <= mostChannels);
        if (encoder != nullptr) {
            const Samples samples = randomSamples(kBlocks * 10 * channels, mRandom);
            ASSERT_EQ(encode(encoder, samples), slicedWireOf(samples, channels)) << channels << " channels";
        }
    }
}

TEST_P(BulkCoders, StaggeredLaneCarriesItsRightSampleAcrossBlocksAndEncoders) {
    // Not reset between pairs, so each encoder has to begin with the sample that the one before it
    // left.
    uint32_t carry = 0x12345678;
    for (size_t pair = 0; pair <= 4; ++pair) {
        // The first four repeat a pair of an 8-channel stream in the extra lanes. The last takes
        // ten channels and staggers the fifth pair itself.
        const DmaCoder encoder = pair < 4 ? mTable.pairCopyEncoders[pair] : mTable.staggeredEncoder;
        const size_t channels = pair < 4 ? 8 : 10;
        const Samples samples = randomSamples(kBlocks * 10 * channels, mRandom);
        // Worked out before encoding, which overwrites the carry.
        const Bytes expected = slicedWireOf(staggered(samples, channels, pair, carry), 10);
        EXPECT_EQ(encode(encoder, samples, &carry), expected) << "pair " << pair;
        EXPECT_EQ(carry, samples[samples.size() - channels + 2 * pair + 1]);
    }
}

TEST_P(BulkCoders, SingleBitsLandWhereTheDeviceHasThem) {
    const struct {
        size_t channels, byte;
        uint8_t value;
        size_t channel;
    } kSignBits[] = {{2, 0, 0x01, 0}, {2, 32, 0x01, 1}, {4, 0, 0x02, 2}, {18, 1, 0x01, 16}, {32, 65, 0x80, 31}};
    for (const auto& row : kSignBits) {
        Bytes block(512);
        block[row.byte] = row.value;
        const Samples samples = decode(mTable.bitSlicedDecoders[row.channels / 2 - 1], block.data());
        Samples expected(samples.size());
        expected[row.channel] = 0x80000000;
        EXPECT_EQ(samples, expected);
    }

    // Four channels. The 0xFF lies wholly in the dropped bits and leaves no trace. The 0x100 is
    // the lowest bit sent, so channel 3 has it in byte 24 + 23 = 47, on bit 1.
    Samples samples = {0x80000000, 0xFF, 0, 0x100};
    samples.resize(40);
    Bytes expected(480);
    expected[0] = 0x01;
    expected[47] = 0x02;
    EXPECT_EQ(encode(mTable.bitSlicedEncoders[1], samples), expected);
}

TEST_P(BulkCoders, BlockedPcmGroupsSamplesByChannel) {
    for (size_t slot = 0; slot < 3; ++slot) {
        const size_t channels = 8 << slot;
        const size_t frames = 32 / channels;
        // Within each 32 samples, the frames of one channel lie side by side. With 8 channels,
        // sample 9 is frame 1 of channel 1 and goes to 1 * 4 + 1 = 5. With 32 channels nothing
        // moves.
        const auto wirePosition = [&](size_t i) { return i / 32 * 32 + i % channels * frames + i % 32 / channels; };

        const Samples block = randomSamples(128, mRandom);
        const Samples decoded = decode(mTable.blockedPcmDecoders[slot], block.data());
        ASSERT_EQ(decoded.size(), 128U);
        for (size_t i = 0; i < decoded.size(); ++i) {
            ASSERT_EQ(decoded[i], block[wirePosition(i)]) << channels << " channels, sample " << i;
        }

        const Samples samples = randomSamples(160, mRandom);
        Bytes expected(480);
        for (size_t i = 0; i < 3 * samples.size(); ++i) {
            // Three bytes a sample, lowest first, without the low 8 bits: 0x11223344 becomes 33 22
            // 11.
            expected[3 * wirePosition(i / 3) + i % 3] = samples[i / 3] >> (8 + 8 * (i % 3));
        }
        EXPECT_EQ(encode(mTable.blockedPcmEncoders[slot], samples), expected) << channels << " channels";
    }
}

TEST_P(BulkCoders, MissingBuffersGiveSilenceOrNothing) {
    // The bit-sliced decoder writes silence, 4 frames of 18 channels, while the blocked one leaves
    // its destination alone. Both still answer a full block.
    EXPECT_EQ(decode(mTable.bitSlicedDecoders[8], nullptr), Samples(72, 0));
    EXPECT_EQ(decode(mTable.blockedPcmDecoders[0], nullptr), Samples(128, 0xA5A5A5A5));

    Bytes block(480, 0xA5);
    uint32_t carry = 7;
    const DmaCoderJob noSource{nullptr, block.data(), &carry};
    EXPECT_EQ(mTable.blockedPcmEncoders[0](&noSource), 640U);
    EXPECT_EQ(block, Bytes(480, 0xA5));
    EXPECT_EQ(mTable.staggeredEncoder(&noSource), 400U);
    EXPECT_EQ(block, Bytes(480, 0));

    // Sizes are answered as usual without a destination: 10 frames of 8 channels are 320 bytes,
    // and 8 frames of 2 channels are 16 samples.
    const DmaCoderJob noDestination{block.data(), nullptr, &carry};
    EXPECT_EQ(mTable.pairCopyEncoders[0](&noDestination), 320U);
    EXPECT_EQ(mTable.bitSlicedDecoders[0](&noDestination), 16U);
    EXPECT_EQ(mTable.blockedPcmDecoders[2](&noDestination), 128U);
    // Neither a missing source nor a missing destination may disturb the carry.
    EXPECT_EQ(carry, 7U);
}

}  // namespace
}  // namespace test
