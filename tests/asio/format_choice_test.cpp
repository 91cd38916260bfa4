#include "asio/driver/format_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace test {
namespace {

enum Directions { kIn = 1, kOut = 2, kBoth = 3 };

// At 48 kHz.
struct Offer {
    Directions directions;
    uint32_t channels;
    uint32_t bits;
    uint32_t configuration = 0;
};

CapabilityMatrix matrixOf(const std::vector<Offer>& offers) {
    CapabilityMatrix matrix;
    matrix.configurationCount = 2;
    for (const Offer& offer : offers) {
        auto& flags = matrix.formats[offer.configuration][2][*resolutionToIndex(offer.bits)][offer.channels - 1];
        flags.input |= (offer.directions & kIn) != 0;
        flags.output |= (offer.directions & kOut) != 0;
    }
    return matrix;
}

TEST(FormatChoice, PicksTheRichestFormatThatTheBusCarries) {
    struct Case {
        const char* name;
        std::vector<Offer> offers;
        uint32_t currentChannels;
        bool highSpeed;
        std::optional<StreamFormat> expected;
    };
    const Case cases[] = {
        {"playback only", {{kOut, 2, 24}}, 2, false, {{48000, 0, 24, 2, 24, 0}}},
        {"capture only", {{kIn, 2, 20}}, 2, false, {{48000, 2, 20, 0, 20, 0}}},
        {"equal resolutions", {{kBoth, 2, 20}, {kOut, 2, 32}}, 2, true, {{48000, 2, 20, 2, 20, 0}}},
        {"current channels", {{kBoth, 2, 16}, {kBoth, 8, 24}}, 2, true, {{48000, 2, 16, 2, 16, 0}}},
        {"most channels", {{kBoth, 2, 16}, {kBoth, 8, 24}}, 4, true, {{48000, 8, 24, 8, 24, 0}}},
        {"576 of 800 bytes", {{kBoth, 2, 24}, {kBoth, 4, 24}}, 4, false, {{48000, 2, 24, 2, 24, 0}}},
        {"room for one side", {{kBoth, 4, 24}}, 4, false, {{48000, 0, 24, 4, 24, 0}}},
        {"second configuration", {{kBoth, 2, 24}, {kBoth, 4, 24, 1}}, 6, true, {{48000, 4, 24, 4, 24, 1}}},
        {"tie", {{kBoth, 2, 24}, {kBoth, 2, 24, 1}}, 2, true, {{48000, 2, 24, 2, 24, 0}}},
        {"too wide", {{kOut, 8, 24}}, 2, false, std::nullopt},
    };
    for (const Case& row : cases) {
        const StreamFormat current = {44100, row.currentChannels, 16, row.currentChannels, 16, 0};
        EXPECT_EQ(findBestFormat(matrixOf(row.offers), 48000, current, row.highSpeed), row.expected) << row.name;
    }
    EXPECT_EQ(usbBandwidthNeed(rateToIndex(44100), 2, 1, false), 270U);
}

// A remembered format comes from the registry, where anything may stand.
TEST(FormatChoice, AcceptsOnlyFormatsThatAreOnOffer) {
    const CapabilityMatrix matrix = matrixOf({{kBoth, 2, 24}, {kOut, 32, 16}});
    EXPECT_TRUE(matrix.offers({48000, 2, 24, 32, 16, 0}));
    EXPECT_TRUE(matrix.offers({48000, 0, 99, 2, 24, 0}));
    for (const StreamFormat& format : std::vector<StreamFormat>{{48000, 32, 16, 2, 24, 0},
                                                                {48000, 2, 24, 33, 16, 0},
                                                                {48000, 2, 23, 2, 24, 0},
                                                                {48000, 2, 24, 2, 24, 1},
                                                                {48000, 2, 24, 2, 24, 4},
                                                                {48000, 0, 24, 0, 24, 0},
                                                                {47999, 2, 24, 2, 24, 0}}) {
        EXPECT_FALSE(matrix.offers(format)) << testing::PrintToString(format);
    }
}

}  // namespace
}  // namespace test
