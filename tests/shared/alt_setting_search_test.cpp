/*
 * Runs findAltSetting over a small hand-made table and compares the place of the match with the
 * expected one. Apart from the ID, the table is the same for each case, so cases that differ only
 * in the device show how the ID changes the search. Places are positions counted from 0, the
 * interface's and then the entry's within it, and not the numbers of alternate settings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "shared/device_description_table.h"
#include "shared/device_id.h"

namespace {

// The ID decides how the same table is read: at 48000 Hz and 32 bits, capture finds entry 2 of the
// first interface for the class device, but nothing for the bulk product.
constexpr DeviceId kClassDevice{0xFFFE, 0x0001};
constexpr DeviceId kBulkProduct{0x0A4A, 0xFFDB};
constexpr DeviceId kVendorInterfaceProduct{0x0644, 0x8017};

// The second value is the endpoint's address, whose top bit marks the direction towards the host:
// 0x02 is an output, 0x86 and 0x81 are inputs.
constexpr EndpointSummary kOut{512, 0x02};
constexpr EndpointSummary kIn{512, 0x86};
constexpr EndpointSummary kFeedback{3, 0x81};

constexpr bool kPlayback = true;
constexpr bool kCapture = false;

AltSettingSummary entry(uint8_t alternate, FormatSummary format, EndpointSummary first, EndpointSummary second) {
    return {.bAlternateSetting = alternate, .endpointCount = 2, .format = format, .endpoints = {first, second}};
}

std::unique_ptr<DeviceDescriptionTable> tableOf(DeviceId id) {
    // With a count of 2 only 0 and 48000 are listed. The 0 must not match a request for rate 0,
    // and 96000 lies just past the count, where a search that ignored it would look.
    const FormatSummary listed16 = {.bitResolution = 16, .channelCount = 2, .rateCount = 2, .rates = {0, 48000, 96000}};
    // A range instead of a list: the cases expect 96000 to match and 96001 not to.
    const FormatSummary range24 = {24, 2, 1, 0, 8000, 96000};
    const FormatSummary listed32 = {.bitResolution = 32, .channelCount = 2, .rateCount = 1, .rates = {48000}};

    auto table = std::make_unique<DeviceDescriptionTable>();
    table->idVendor = id.idVendor;
    table->idProduct = id.idProduct;
    table->configurationCount = 1;
    ConfigurationSummary& configuration = table->configurations[0];
    configuration.interfaceCount = 2;
    // The first two entries share setting number 1, so only the position tells them apart. Both
    // have an input endpoint that is mere feedback, and 16-bit capture must pass over them to
    // interface 1.
    configuration.interfaces[0] = {.entryCount = 3,
                                   .entries = {entry(1, listed16, kOut, kFeedback), entry(1, range24, kOut, kFeedback),
                                               entry(2, listed32, kOut, kIn)}};
    configuration.interfaces[1] = {.entryCount = 1, .entries = {entry(1, listed16, kFeedback, kIn)}};
    // A full copy beyond the count of 1: a search that overlooked the count would find a match in
    // it.
    table->configurations[1] = configuration;
    return table;
}

TEST(AltSettingSearch, FindsTheFirstEntryThatCarriesTheFormatInTheDirection) {
    using Place = std::optional<std::pair<int, int>>;
    // An empty expected place means that nothing may be found.
    const struct {
        const char* name;
        DeviceId id;
        uint32_t rate;
        uint32_t bits;
        bool wantOutput;
        Place expected;
        bool listedOnly = false;
        uint32_t configuration = 0;
    } cases[] = {
        {"a listed rate", kClassDevice, 48000, 16, kPlayback, {{0, 0}}},
        {"feedback is no input", kClassDevice, 48000, 16, kCapture, {{1, 0}}},
        {"a rate beyond the count", kClassDevice, 96000, 16, kPlayback, {}},
        {"a rate that was struck out", kClassDevice, 0, 16, kPlayback, {}},
        {"the end of a range", kClassDevice, 96000, 24, kPlayback, {{0, 1}}},
        {"beyond a range", kClassDevice, 96001, 24, kPlayback, {}},
        {"a range where only listed rates count", kClassDevice, 44100, 24, kPlayback, {}, true},
        {"a configuration beyond the count", kClassDevice, 48000, 16, kPlayback, {}, false, 1},
        {"a setting with both directions", kClassDevice, 48000, 32, kCapture, {{0, 2}}},
        {"a bulk product's MIDI input", kBulkProduct, 48000, 32, kCapture, {}},
        {"vendor interface 1 records", kVendorInterfaceProduct, 48000, 16, kCapture, {{1, 0}}},
        {"only setting 1 of a vendor interface", kVendorInterfaceProduct, 48000, 32, kPlayback, {}},
    };
    for (const auto& row : cases) {
        // The table is gone after this statement, and the match is used further only for its flag
        // and positions.
        const AltSettingMatch match =
            findAltSetting(*tableOf(row.id), row.configuration, row.rate, row.bits, 2, row.listedOnly, row.wantOutput);
        EXPECT_EQ(match.found ? Place({match.interfaceEntry, match.alternateEntry}) : Place(), row.expected)
            << row.name;
    }
}

}  // namespace
