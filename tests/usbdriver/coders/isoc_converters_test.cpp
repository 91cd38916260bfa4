/*
 * Checks the converters between 32-bit samples and the byte layouts of the wire against a slow
 * model that is spelled out byte by byte. Tables give a converter's byte order, grouping or
 * copies, and the loops build the expected output from them for random data of every length up to
 * a limit. Output buffers start with a known filler, so the comparison also shows what a converter
 * left unwritten. The instruction set is chosen before each test and put back afterwards.
 */
#include "shared/isoc_converters.h"

#include <gtest/gtest.h>

#include "tests/usbdriver/coders/random_data.h"

namespace test {
namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<uint32_t>;

// Which byte of a sample each wire byte is, 3 being the most significant.
using ByteOrder = std::vector<size_t>;

// Long enough for several groups of eight with a remainder: 70 samples are eight groups and six
// left over.
constexpr uint32_t kLongestRun = 70;
constexpr uint8_t kUntouched = 0xA5;

// Each test runs with the instructions that the processor has, and again with SSE2 alone.
class IsocConverters : public testing::TestWithParam<IsocInstructions> {
protected:
    void SetUp() override { selectIsocInstructions(GetParam()); }
    // The choice is made through a free function and outlives the fixture, so it is put back for
    // whatever runs next.
    void TearDown() override { selectIsocInstructions(IsocInstructions::Fastest); }
};

TEST_P(IsocConverters, EncodeRunsOfAnyLength) {
    const struct {
        IsoConverter encoder;
        ByteOrder order;
        std::vector<size_t> group = {0};  // Which sample of a group each wire sample is.
        uint8_t tail = kUntouched;        // What a last, incomplete group becomes.
    } kEncoders[] = {
        {encodeIsoc16, {2, 3}},
        {encodeIsoc16Grouped, {2, 3}, {0, 2, 4, 6, 1, 3, 5, 7}, 0},
        {encodeIsoc24, {1, 2, 3}},
        {encodeIsoc24BigEndian, {3, 2, 1}},
        {encodeIsoc24MsbLsbMid, {3, 1, 2}},
        {encodeIsoc24Route1212, {1, 2, 3}, {0, 1, 0, 1}},
        {encodeIsoc24Route3412, {1, 2, 3}, {2, 3, 0, 1}},
        {encodeIsoc24Route3434, {1, 2, 3}, {2, 3, 2, 3}},
        {encodeIsoc32, {0, 1, 2, 3}},
    };
    std::mt19937 random(1);
    for (const auto& row : kEncoders) {
        for (uint32_t count = 0; count <= kLongestRun; ++count) {
            const Samples samples = randomSamples(count, random);
            Bytes expected;
            // Whole groups only. With groups of four, 70 samples give 17 groups and leave two
            // samples over.
            for (size_t first = 0; first + row.group.size() <= count; first += row.group.size()) {
                for (const size_t member : row.group) {
                    for (const size_t byte : row.order) {
                        // Storing in a byte keeps the low eight bits. With the order {2, 3},
                        // 0x11223344 becomes 22 11.
                        expected.push_back(samples[first + member] >> 8 * byte);
                    }
                }
            }
            // The size counts the incomplete group too. In the example of two samples left over,
            // six bytes are reported but stay as they were; encodeIsoc16Grouped writes zeros there
            // instead.
            expected.resize(count * row.order.size(), row.tail);

            Bytes wire(expected.size(), kUntouched);
            const IsoConvJob job{wire.data(), samples.data(), count};
            ASSERT_EQ(row.encoder(&job), expected.size());
            ASSERT_EQ(wire, expected) << "row " << &row - kEncoders << ", " << count << " samples";
        }
    }
}

TEST_P(IsocConverters, DecodePacketsOfAnyLength) {
    const struct {
        IsoConverter decoder;
        ByteOrder order;
        size_t copies = 1;
    } kDecoders[] = {
        {decodeIsoc16, {2, 3}},
        {decodeIsoc16MonoToStereo, {2, 3}, 2},
        {decodeIsoc24, {1, 2, 3}},
        {decodeIsoc24BigEndian, {3, 2, 1}},
        {decodeIsoc24MsbLsbMid, {3, 1, 2}},
        {decodeIsoc32, {0, 1, 2, 3}},
    };
    std::mt19937 random(1);
    for (const auto& row : kDecoders) {
        for (uint32_t length = 0; length <= 3 * kLongestRun; ++length) {
            const Bytes wire = randomBytes(length, random);
            Samples expected;
            // A sample cut off at the end is dropped: seven bytes of 24-bit audio give two
            // samples.
            for (size_t at = 0; at + row.order.size() <= length;) {
                uint32_t sample = 0;
                for (const size_t byte : row.order) {
                    // Samples are aligned to the top and the bytes below are zero, so 22 11
                    // becomes 0x11220000.
                    sample |= uint32_t{wire[at++]} << 8 * byte;
                }
                expected.insert(expected.end(), row.copies, sample);
            }

            Samples samples(expected.size(), kUntouched);
            const IsoConvJob job{samples.data(), wire.data(), length};
            ASSERT_EQ(row.decoder(&job), expected.size());
            ASSERT_EQ(samples, expected) << "row " << &row - kDecoders << ", " << length << " bytes";
        }
    }
}

TEST_P(IsocConverters, OnlyCountWithoutBuffers) {
    uint32_t word = kUntouched;
    const IsoConvJob noSource{&word, nullptr, 7};
    const IsoConvJob noDestination{nullptr, &word, 7};
    // The count is in samples for an encoder, here 7 * 3 bytes, and in bytes for a decoder, where
    // 7 / 3 gives two whole samples.
    EXPECT_EQ(encodeIsoc24(&noSource), 21U);
    EXPECT_EQ(encodeIsoc16Grouped(&noDestination), 14U);
    EXPECT_EQ(decodeIsoc24(&noSource), 2U);
    // Seven bytes hold three whole 16-bit samples, and each counts twice.
    EXPECT_EQ(decodeIsoc16MonoToStereo(&noDestination), 6U);
    EXPECT_EQ(encodeIsoc32(nullptr) + decodeIsoc32(nullptr), 0U);
    EXPECT_EQ(word, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Instructions, IsocConverters,
                         testing::Values(IsocInstructions::Fastest, IsocInstructions::Sse2));

}  // namespace
}  // namespace test
