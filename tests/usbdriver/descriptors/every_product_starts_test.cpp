// Starts every product at each of its speeds, on a machine with no stored settings, and looks at the formats that the
// driver offers, the one that it settles on, and the pipes that it streams through.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shared/device_description_table.h"
#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace {

using namespace std::chrono_literals;
using sim::Speed;
using sim::UsbId;
using Pipes = std::set<int>;

// Rate lists are compared as text with what ratesOf() writes, so their order and single spaces
// count. Each list is built from the one before it and must stay below it, because these constants
// are initialised in the order of their definitions.
const std::string kSingle = "44100 48000";
const std::string kDouble = kSingle + " 88200 96000";
const std::string kQuad = kDouble + " 176400 192000";

// The default for Case::pipes. It leaves out the control pipe, which pipesUsedOn() drops as well.
const Pipes kDuplex = {sim::kPlaybackEndpoint, sim::kCaptureEndpoint};

// The formats of a configuration are written "interface.setting channels x bits rates", and the chosen one as
// "rate input output".
struct Case {
    UsbId id;
    Speed speed;
    // Compared whole with offeredBy(), so a missing, extra or reordered setting fails. One setting
    // with two rates reads "1.1 2x24 44100 48000; ", with the trailing space, and "| " parts two
    // configurations.
    std::string offered;
    std::string chosen;
    Pipes pipes = kDuplex;  // None for a device that cannot stream at this speed.
};

// Both the expected text and the text made from the driver's table go through here, by way of
// settings() for the latter, so the two cannot differ in punctuation. Each entry brings its own ";
// ", which lets callers join entries with a plain +.
std::string entry(const std::string& setting, uint32_t channels, uint32_t bits, const std::string& rates) {
    return setting + ' ' + std::to_string(channels) + 'x' + std::to_string(bits) + ' ' + rates + "; ";
}

// Inputs come before outputs. A direction that does not stream is written 0x0: chosen(44100, 0, 0,
// 2, 16) gives "44100 0x0 2x16".
std::string chosen(uint32_t rate, uint32_t inputs, uint32_t inputBits, uint32_t outputs, uint32_t outputBits) {
    std::ostringstream text;
    text << rate << ' ' << inputs << 'x' << inputBits << ' ' << outputs << 'x' << outputBits;
    return text.str();
}

// The same two channels and resolution in both directions: stereo(24) is "44100 2x24 2x24".
std::string stereo(uint32_t bits, uint32_t rate = 44100) {
    return chosen(rate, 2, bits, 2, bits);
}

// The set is taken by value, so kDuplex and other arguments stay as they are and calls can be
// nested. With present false the set comes back unchanged, which lets a table's flag decide inside
// one expression.
Pipes with(Pipes pipes, int endpoint, bool present = true) {
    if (present) {
        pipes.insert(endpoint);
    }
    return pipes;
}

// --- The maker's products ---

constexpr bool kMidi = true;
constexpr bool kNoMidi = false;

// One entry stands for both directions here: a single setting, 1.1, is offered, yet the stream
// runs two channels each way. bulkProtocolCases() also uses this for what its products do at full
// speed, so a change here reaches them too.
Case vendorDuplex(UsbId id, Speed speed, bool midi) {
    // One product without MIDI sends its codec's settings through the MIDI pipe.
    const Pipes pipes =
        with(with(kDuplex, sim::kMidiInEndpoint, midi), sim::kMidiOutEndpoint, id == UsbId{0x1346, 0x100A});
    // High speed doubles the list to four rates, but the stream starts at 44100 Hz in 24 bits at
    // either speed.
    return {id, speed, entry("1.1", 2, 24, speed == Speed::High ? kDouble : kSingle), stereo(24), pipes};
}

std::vector<Case> vendorDuplexCases() {
    const std::pair<UsbId, bool> products[] = {
        {{0x0644, 0x800E}, kMidi},   {{0x0644, 0x8021}, kMidi},   {{0x0A4A, 0x0002}, kMidi},
        {{0x0A4A, 0xC0D1}, kNoMidi}, {{0x0CCD, 0x0034}, kMidi},   {{0x1346, 0x100A}, kNoMidi},
        {{0x170B, 0x0020}, kNoMidi}, {{0x170B, 0x0021}, kNoMidi}, {{0x1A4E, 0x7011}, kMidi},
        {{0x1A4E, 0x7021}, kMidi},
    };
    std::vector<Case> cases;
    for (const auto& [id, midi] : products) {
        // The MIDI flag belongs to the product and not to the speed, so the same pipes are
        // expected in both cases.
        cases.push_back(vendorDuplex(id, Speed::High, midi));
        cases.push_back(vendorDuplex(id, Speed::Full, midi));
    }
    return cases;
}

std::vector<Case> bulkProtocolCases() {
    struct Row {
        UsbId id;
        uint32_t inputs;
        uint32_t outputs;
        // The rate that the stream starts at. A row must name it when its list lacks 44100.
        uint32_t rate = 44100;
        std::string rates = kDouble;
        // Whole entries, already ending in "; ", that follow the interface's first one in the
        // expected text.
        std::string moreInputs = {};
        std::string moreOutputs = {};
    };
    // For a device whose channel count falls as the rate rises. Together with the row's own 16
    // channels, interface 1 then reads "1.1 16x24 88200 96000; 1.1 32x24 44100 48000; 1.1 8x24
    // 176400 192000; ": three entries that share one setting number.
    const auto byRate = [](const std::string& setting) {
        return entry(setting, 32, 24, kSingle) + entry(setting, 8, 24, "176400 192000");
    };
    // A row gives inputs before outputs, while the offered text below has the output's interface,
    // 0, before the input's, 1. {16, 8} therefore becomes "0.1 8x24 ...; 1.1 16x24 ...; ". Mixing
    // up the two orders would go unnoticed in rows with equal counts, such as {4, 4}.
    const Row rows[] = {
        {{0x0A4A, 0x0003}, 16, 8, 44100, kDouble, entry("1.1", 32, 24, kDouble)},
        {{0x0A4A, 0xAFFE}, 4, 4},
        {{0x0A4A, 0xCF00}, 16, 8},
        {{0x0A4A, 0xD064}, 16, 16, 96000, "88200 96000", byRate("1.1"), byRate("0.1")},
        {{0x0A4A, 0xDA01}, 16, 16},
        {{0x0A4A, 0xFF01}, 8, 10},
        {{0x0A4A, 0xFF4D}, 10, 10},
        {{0x0A4A, 0xFFDB}, 8, 8},
        {{0x0A4A, 0xFFDD}, 10, 10},
        {{0x0A92, 0x0111}, 16, 8, 44100, kDouble, entry("1.1", 18, 24, kDouble)},
        {{0x1ACC, 0x0102}, 4, 4},
        {{0x1ACC, 0x0103}, 6, 6},
        {{0x200C, 0x1005}, 4, 4, 96000, "96000"},
        {{0x200C, 0x1006}, 6, 6},
        {{0x200C, 0x1009}, 6, 4},
        {{0x200C, 0x100A}, 2, 10},
        {{0x200C, 0x1019}, 6, 4},
    };
    std::vector<Case> cases;
    for (const Row& row : rows) {
        // The extra entries have to follow directly on their own interface's entry, since
        // offeredBy() finishes one interface before it goes on to the next.
        const std::string offered = entry("0.1", row.outputs, 24, row.rates) + row.moreOutputs +
                                    entry("1.1", row.inputs, 24, row.rates) + row.moreInputs;
        // The row's first channel counts are the ones expected to stream, even where moreInputs
        // offers a wider format. A keep-alive pipe runs beside the audio at high speed.
        cases.push_back({row.id, Speed::High, offered, chosen(row.rate, row.inputs, 24, row.outputs, 24),
                         with(with(kDuplex, sim::kKeepAliveEndpoint), sim::kMidiInEndpoint)});
        // At full speed the same product is expected to look like a vendor duplex device: one
        // stereo setting, two rates, a MIDI input, and no keep-alive pipe. The row's channel
        // counts and rates play no part.
        cases.push_back(vendorDuplex(row.id, Speed::Full, kMidi));
    }
    return cases;
}

std::vector<Case> isocProtocolCases() {
    struct Row {
        UsbId id;
        uint32_t inputs;
        uint32_t outputs;
        bool midi = kMidi;
        // Such a product still offers stereo formats at full speed, but streaming must be refused
        // there. Its full-speed case carries an empty set of pipes to say so.
        bool needsHighSpeed = false;
        std::string highSpeedRates = kDouble;
        std::string fullSpeedRates = kSingle;
    };
    // Inputs come first here too: {16, 4} means 16 inputs and 4 outputs. The rate strings at a
    // row's end replace the defaults, the high-speed list before the full-speed one.
    const Row rows[] = {
        {{0x0562, 0x03EB}, 4, 4},
        {{0x0644, 0x800F}, 4, 4},
        {{0x0644, 0x8017}, 16, 4, kMidi, true},
        {{0x0644, 0x801E}, 16, 2, kNoMidi, true},
        {{0x0644, 0x8020}, 4, 4},
        {{0x0644, 0x8025}, 16, 4, kNoMidi, true},
        {{0x0644, 0x8030}, 16, 4, kMidi, true},
        {{0x0644, 0x8034}, 2, 4, kMidi, true},
        {{0x0644, 0x8035}, 6, 4, kMidi, true},
        {{0x0A4A, 0x5B01}, 6, 4},
        {{0x1210, 0x0018}, 6, 4},
        {{0x1210, 0x0019}, 10, 4},
        {{0x1210, 0x001A}, 2, 2},
        // These get the channel counts that their firmware reports.
        {{0x13B2, 0x0030}, 8, 2, kNoMidi},
        {{0x15E4, 0x0040}, 2, 4},
        {{0x15E4, 0x0070}, 4, 4, kNoMidi, false, "44100 88200", "44100"},
        {{0x15E4, 0x0071}, 2, 8, kMidi, false, "44100", "44100"},
        {{0x15E4, 0x0074}, 4, 4},
        {{0x15E4, 0x0075}, 2, 4, kMidi, false, "44100", "44100"},
        {{0x15E4, 0x0078}, 6, 4},
        {{0x15E4, 0x0079}, 2, 4, kMidi, false, "44100", "44100"},
    };
    std::vector<Case> cases;
    for (const Row& row : rows) {
        // What both speeds have in common. The feedback pipe is added for high speed alone.
        const Pipes pipes = with(kDuplex, sim::kMidiInEndpoint, row.midi);
        cases.push_back(
            {row.id, Speed::High,
             entry("0.1", row.outputs, 24, row.highSpeedRates) + entry("1.1", row.inputs, 24, row.highSpeedRates),
             chosen(44100, row.inputs, 24, row.outputs, 24), with(pipes, sim::kFeedbackEndpoint)});
        // Full speed is expected to give two channels each way whatever the row says. With
        // needsHighSpeed the chosen text goes unread, because expectStart() returns before it
        // would compare it.
        cases.push_back({row.id, Speed::Full,
                         entry("0.1", 2, 24, row.fullSpeedRates) + entry("1.1", 2, 24, row.fullSpeedRates), stereo(24),
                         row.needsHighSpeed ? Pipes{} : pipes});
    }
    return cases;
}

// --- USB Audio class devices ---

struct Offer {
    uint32_t channels;
    uint32_t bits;
    std::string rates;
};

// Numbers the settings one after another, starting from the number given: settings(1, kOrdinary)
// is "1.1 2x16 44100 48000; 1.2 2x24 44100 48000; ". An empty list gives an empty text.
// offeredBy() calls it with a single offer and that setting's real number.
std::string settings(int interfaceNumber, const std::vector<Offer>& offers, int setting = 1) {
    std::string text;
    for (const Offer& offer : offers) {
        const std::string name = std::to_string(interfaceNumber) + '.' + std::to_string(setting++);
        text += entry(name, offer.channels, offer.bits, offer.rates);
    }
    return text;
}

// For devices that offer the same formats on interface 1 and interface 2. firstSetting shifts the
// numbering for a device whose first usable setting is not 1: bothWays({{2, 24, kDouble}}, 2)
// starts with "1.2" and goes on with "2.2".
std::string bothWays(const std::vector<Offer>& offers, int firstSetting = 1) {
    return settings(1, offers, firstSetting) + settings(2, offers, firstSetting);
}

// What ordinaryCases() expects of a product that no table names. Changing it changes the
// expectation for that whole remainder of the catalogue.
const std::vector<Offer> kOrdinary = {{2, 16, kSingle}, {2, 24, kSingle}};

std::vector<Case> plainClassCases() {
    const std::string all = "32000 " + kQuad;
    const std::string some = "32000 " + kDouble;
    // The lists follow the bytes that a millisecond can carry. Full speed has 1500 at most, and
    // 1023 in one isochronous packet. Stereo at 192000 Hz takes 768 bytes in 16 bits but 1152 in
    // 24, so 192000 appears in oneWay for 16 bits alone. Stereo at 96000 Hz in 32 bits takes 768
    // bytes, which fits one way but makes 1536 in both, so full stops at 48000 there.
    const std::vector<Offer> high = {{2, 16, all}, {2, 20, all}, {2, 24, all}, {2, 32, all}, {8, 24, kDouble}};
    const std::vector<Offer> full = {{2, 16, some}, {2, 20, some}, {2, 24, some}, {2, 32, "32000 " + kSingle}};
    const std::vector<Offer> oneWay = {{2, 16, all}, {2, 20, some}, {2, 24, some}, {2, 32, some}};
    // The wide device is started at high speed alone, hence its place outside the loop. Its 16-
    // and 32-channel settings must not draw the driver away from the stereo one.
    std::vector<Case> cases = {
        {sim::kClassWide, Speed::High, bothWays({{2, 16, kQuad}, {16, 32, kQuad}, {32, 24, kQuad}}), stereo(16)}};
    for (const Speed speed : {Speed::High, Speed::Full}) {
        const std::string duplex = bothWays(speed == Speed::High ? high : full);
        // A device with one direction has its formats on interface 1, whichever direction that is.
        // At full speed it can offer more than a duplex device, since nothing shares the bus with
        // it.
        const std::string single = settings(1, speed == Speed::High ? high : oneWay);
        // The one-way devices replace the default pipes with their single one and leave the other
        // direction at 0x0. With two configurations, both are offered but the format comes from
        // the first. A continuous range is written "8000-96000", and the stream still starts at
        // 44100 Hz inside it.
        cases.insert(
            cases.end(),
            {
                {sim::kClassDuplex, speed, duplex, stereo(16)},
                {sim::kClassMidi, speed, duplex, stereo(16)},
                {sim::kClassCaptureOnly, speed, single, chosen(44100, 2, 16, 0, 0), {sim::kCaptureEndpoint}},
                {sim::kClassPlaybackOnly, speed, single, chosen(44100, 0, 0, 2, 16), {sim::kPlaybackEndpoint}},
                {sim::kClassTwoConfigurations, speed, bothWays(kOrdinary) + "| " + bothWays({{4, 24, kSingle}}),
                 stereo(16)},
                {sim::kClassRateRange, speed, bothWays({{2, 16, "8000-96000"}, {2, 24, "8000-96000"}}), stereo(16)},
            });
    }
    return cases;
}

// A product is listed at the speeds that are of interest, and one with other descriptors at each
// speed has a row for each. ordinaryCases() skips an ID that stands here at either speed.
std::vector<Case> repairedCases() {
    const std::string four = "44100 48000 96000 192000";
    const std::vector<Offer> surround = {{8, 16, four}, {8, 24, four}, {2, 16, four}, {2, 24, four},
                                         {6, 16, four}, {6, 24, four}, {4, 16, four}, {4, 24, four}};
    const std::string only16 = bothWays({{2, 16, kSingle}});
    // Where a lone entry goes with stereo(24), one setting serves both directions. The list "0
    // 44100 48000 0 0" is expected as it stands, zeros included: they reach the client's table,
    // and the driver must still settle on 44100 and not on 0.
    return {
        {{0x03EB, 0x4308}, Speed::High, bothWays({{8, 24, kSingle}}), chosen(44100, 8, 24, 8, 24)},
        {{0x041E, 0x3000}, Speed::Full, only16, stereo(16)},
        {{0x0926, 0x0100}, Speed::Full, bothWays({{2, 16, "32000 " + kSingle}}), stereo(16)},
        {{0x0926, 0x0202}, Speed::High, entry("1.3", 2, 24, "32000 " + kQuad), stereo(24)},
        {{0x0926, 0x0202}, Speed::Full, bothWays(kOrdinary), stereo(16)},
        {{0x0A4A, 0x6A02}, Speed::High, entry("1.2", 2, 24, kQuad), stereo(24)},
        {{0x0A4A, 0x6A02}, Speed::Full, only16, stereo(16)},
        {{0x0A4A, 0xF1A0}, Speed::High, entry("1.2", 2, 24, kQuad), stereo(24)},
        {{0x0A4A, 0xF1A0}, Speed::Full, only16, stereo(16)},
        {{0x0CCD, 0x0014}, Speed::Full, bothWays({{2, 24, kDouble}}, 2), stereo(24)},
        {{0x0D8C, 0x000E}, Speed::Full, only16, stereo(16)},
        {{0xCCE8, 0xAA00}, Speed::Full, only16, stereo(16)},
        {{0x0D8C, 0x0302},
         Speed::High,
         settings(1, surround) + settings(2, {{2, 16, four}, {2, 24, four}}),
         stereo(16)},
        {{0x0DBA, 0x1000}, Speed::Full, entry("1.1", 2, 24, kSingle), stereo(24)},
        {{0x1604, 0x8006},
         Speed::Full,
         entry("0.2", 2, 24, kSingle),
         chosen(44100, 0, 0, 2, 24),
         {sim::kPlaybackEndpoint}},
        {{0x1654, 0x0104}, Speed::Full, bothWays({{2, 16, "0 44100 48000 0 0"}}, 2), stereo(16)},
        {{0x20B1, 0x0002}, Speed::High, bothWays({{2, 32, kQuad}}), stereo(32)},
        {{0x20B1, 0x0002}, Speed::Full, bothWays({{2, 32, kSingle}}), stereo(32)},
    };
}

std::vector<Case> peculiarCases() {
    // The eight-channel setting knows 48000 Hz alone. The stream stays with the stereo setting,
    // which also has 44100.
    const std::string sevenPointOne = settings(1, {{2, 16, kSingle}, {8, 16, "48000"}}) + entry("2.1", 2, 16, kSingle);
    std::vector<Case> cases = {
        {{0x041E, 0x3020}, Speed::High, sevenPointOne, stereo(16)},
        {{0x041E, 0x3020}, Speed::Full, bothWays({{2, 16, kSingle}}), stereo(16)},
        {{0x0A92, 0x0081},
         Speed::High,
         entry("1.1", 4, 16, "96000") + entry("2.1", 2, 16, "96000"),
         chosen(96000, 2, 16, 4, 16)},
        {{0x0DBA, 0x3000}, Speed::Full, bothWays({{2, 24, kSingle}}), stereo(24)},
    };
    // For products that share one set of descriptors. They run at full speed with the default
    // pipes, so a product with other pipes needs a row of its own above.
    const auto add = [&](std::initializer_list<UsbId> ids, const std::string& offered, const std::string& format) {
        for (const UsbId id : ids) {
            cases.push_back({id, Speed::Full, offered, format});
        }
    };
    // The mono setting comes first in the table, so the expected format is not simply the first
    // entry: setting 2, stereo in 16 bits, is chosen over it.
    add({{0x0A4E, 0x2040}, {0x0A4E, 0x4040}, {0x133E, 0x6000}},
        bothWays({{1, 24, kDouble}, {2, 16, kDouble}, {2, 24, kDouble}}), stereo(16));
    // With no 44100 on offer, the stream has to start at the one rate there is.
    add({{0x0A92, 0x0021},
         {0x0A92, 0x0051},
         {0x0A92, 0x00B1},
         {0x0C45, 0x167F},
         {0x0C45, 0x17EF},
         {0x0C45, 0x17FD},
         {0x0CCD, 0x0028}},
        bothWays({{2, 16, "48000"}}), stereo(16, 48000));
    // Interface 10 shows up in the table, but its four channels take no part in the default
    // stream.
    add({{0x1210, 0x0001}, {0x1210, 0x0002}},
        settings(1, kOrdinary) + entry("2.1", 2, 16, kSingle) + entry("10.1", 4, 24, kSingle), stereo(16));
    return cases;
}

// The products that no other table names differ only in their mixers and their requests.
std::vector<Case> ordinaryCases() {
    // Gathered by ID without the speed, so a product that a table names at one speed is left out
    // here at the other as well.
    std::set<UsbId> named;
    // A new table of cases has to be added to this list. Otherwise its products would be tested a
    // second time, against kOrdinary, and fail if their formats differ.
    for (const auto cases :
         {vendorDuplexCases, bulkProtocolCases, isocProtocolCases, plainClassCases, repairedCases, peculiarCases}) {
        for (const Case& known : cases()) {
            named.insert(known.id);
        }
    }
    std::vector<Case> cases;
    for (const sim::Product& product : sim::allProducts()) {
        // A product added to the catalogue lands here without further work and is held to the
        // ordinary formats. It is started at its best speed alone.
        if (!named.contains(product.id)) {
            cases.push_back({product.id, product.bestSpeed(), bothWays(kOrdinary), stereo(16)});
        }
    }
    return cases;
}

// The real devices below play at the wrong rate if only their input is told, whatever their descriptors say.
const std::set<UsbId> kOwnOutputClock = {
    {0x041E, 0x3040}, {0x0451, 0x3200}, {0x0499, 0x1004}, {0x0499, 0x100A}, {0x0499, 0x100B}, {0x0582, 0x0019},
    {0x0926, 0x0202}, {0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0}, {0x0A4E, 0x4040}, {0x0A92, 0x0021}, {0x0A92, 0x0031},
    {0x0A92, 0x0051}, {0x0A92, 0x0071}, {0x0A92, 0x0081}, {0x0D8C, 0x000C}, {0x0D8C, 0x000E}, {0x1235, 0x0001},
    {0x1235, 0x0002}, {0x133E, 0x0815}, {0x133E, 0x0816}, {0x133E, 0x6000}, {0x145F, 0x0090}, {0x1502, 0x2AAE},
    {0x1654, 0x0104}, {0x200C, 0x1007}, {0x200C, 0x1008}, {0x200C, 0x1013}, {0x200C, 0x1018}, {0xCCE8, 0xAA00},
};

// --- What the driver makes of them ---

std::string ratesOf(const FormatSummary& format) {
    // A continuous format has limits instead of a list, written with a dash so that it cannot be
    // taken for two separate rates.
    if (format.continuous != 0) {
        return std::to_string(format.minRate) + '-' + std::to_string(format.maxRate);
    }
    std::string text;
    for (const uint32_t rate : usedEntries(format.rates, format.rateCount)) {
        // The space goes between rates and not after the last, as in kSingle.
        text += (text.empty() ? "" : " ") + std::to_string(rate);
    }
    return text;
}

// Writes the table in the order in which it stands, configurations first, then interfaces, then
// settings. The comparison therefore checks the order too. A table without settings gives "",
// which is what a refused class device must show.
std::string offeredBy(const DeviceDescriptionTable& table) {
    std::string text;
    for (const ConfigurationSummary& configuration : usedEntries(table.configurations, table.configurationCount)) {
        // The bar depends on the text so far and not on the index: if the first configuration has
        // no settings, the second one gets no bar before it.
        text += text.empty() ? "" : "| ";
        for (const InterfaceSummary& summary : usedEntries(configuration.interfaces, configuration.interfaceCount)) {
            for (const AltSettingSummary& setting : usedEntries(summary.entries, summary.entryCount)) {
                text += settings(summary.bInterfaceNumber,
                                 {{setting.format.channelCount, setting.format.bitResolution, ratesOf(setting.format)}},
                                 setting.bAlternateSetting);
            }
        }
    }
    return text;
}

Pipes pipesUsedOn(sim::UsbPort& port) {
    Pipes pipes;
    for (const auto& [endpoint, count] : port.statistics().transfers) {
        // Endpoint 0 carries the control requests that any device gets, so it says nothing about
        // streaming. The number of transfers is ignored: an endpoint in the statistics counts as
        // used.
        pipes = with(pipes, endpoint, endpoint != 0);
    }
    return pipes;
}

bool setsTheOutputRate(const sim::ControlRequest& request) {
    // For a request to an endpoint, the setup packet's index holds the endpoint's address. Neither
    // the request code nor the rate sent is looked at here; that the output really runs at the
    // right rate is checked through playbackRate().
    return request.setup.type == sim::RequestType::Class && request.setup.recipient == sim::Recipient::Endpoint &&
           !request.setup.in && request.setup.index == sim::kPlaybackEndpoint;
}

void expectStart(const Case& expected) {
    SCOPED_TRACE(sim::toString(expected.id) + (expected.speed == Speed::High ? " at high speed" : " at full speed"));
    // Each case gets a bench of its own, so no format stored by an earlier case can influence what
    // the driver settles on.
    test::Bench bench;
    test::BenchDevice& device = bench.plug(expected.id, expected.speed);
    sim::Process process;
    const auto table =
        test::DeviceHandle(process, device.path()).getLarge<DeviceDescriptionTable>(ZKIOCTL_GET_DESCRIPTION_TABLE);
    EXPECT_EQ(offeredBy(*table), expected.offered);
    // The table is compared before this point, so a device that cannot stream must still describe
    // itself correctly. Its streaming file must refuse to open, and nothing after this applies to
    // it.
    if (expected.pipes.empty()) {
        EXPECT_FALSE(test::DeviceHandle(process, device.path() + test::kIoFile).isOpen());
        return;
    }

    test::StreamingClient client(device.path());
    client.start();
    // Lets the pipes carry something before they are counted. The sets must be equal, so a pipe
    // that runs without being expected fails just as a missing one does.
    bench.sleep(20ms);
    EXPECT_EQ(pipesUsedOn(device.port()), expected.pipes);
    const StreamFormat format = client.state().format;
    EXPECT_EQ(chosen(format.rate, format.inChannels, format.inResolution, format.outChannels, format.outResolution),
              expected.chosen);

    // The device runs the same format on each of its clocks, except that a mono input is offered as stereo.
    const sim::StreamShape& shape = device.audio().shape();
    // Lets a device with one input match a case that expects 2: a shape of 1x16 is compared as
    // 2x16. The output gets no such allowance.
    const uint32_t inputs = shape.in.channels == 1 ? 2 : shape.in.channels;
    EXPECT_EQ(chosen(shape.rate, inputs, shape.in.bits, shape.out.channels, shape.out.bits), expected.chosen);
    // The output may have a clock of its own, which the comparison above does not cover.
    EXPECT_EQ(shape.playbackRate(), shape.rate);
    // A request that the device refuses fails the test even when the stream runs, since the driver
    // should not ask a device for something it lacks.
    for (const sim::ControlRequest& request : device.controlLog()) {
        EXPECT_EQ(request.handshake, sim::Handshake::Ack) << request;
    }
    if (kOwnOutputClock.contains(expected.id)) {
        // The simulated device may take its output rate from its input, so matching rates alone
        // would not show that the output was told. For these products the request itself has to be
        // in the log.
        EXPECT_TRUE(std::ranges::any_of(device.controlLog(), setsTheOutputRate));
    }
}

void expectStarts(const std::vector<Case>& cases) {
    // The checks in expectStart() are not fatal, so one failing product does not hide the rest,
    // and the trace names its ID and speed.
    for (const Case& expected : cases) {
        expectStart(expected);
    }
}

// --- USB Audio class devices as the class's rules allow them, beyond the catalogue ---

struct ClassRow {
    // Not owned: the text must outlive the row. AClassDeviceWithCoarseFeedbackLosesNothingLong
    // builds its names at run time and keeps each string in a variable beside its row.
    const char* name;
    sim::ClassEndpoints endpoints;
    Speed speed;
    // Used twice: it is stored as the user's format, and classDevice() leaves out a direction that
    // has 0 channels here.
    test::StoredFormat format;
    // In parts per million, positive for a device whose clock runs fast.
    int32_t drift = 0;
    sim::Duration duration = 2s;
    bool refused = false;  // The device offers no format, and a client finds no channels to stream.
};

constexpr bool kRefused = true;
// A bInterval of 4 means a packet every 2^(4 - 1) = 8 microframes, which is one millisecond.
constexpr sim::ClassEndpoints kEveryMillisecond{.highSpeedInterval = 4};

// The ID that classDevice() and choiceDevice() give to what they build.
// expectCoarseFeedbackFollowed() runs two such devices at once and gives the second the next
// product number.
constexpr sim::UsbId kUnknownClassDevice{0xFFFE, 0x0100};

// The first requests are long whatever the mode, and a stream is only held to be flawless after them.
constexpr sim::Duration kSettlingTime = 250ms;

sim::Product classDevice(const ClassRow& row) {
    // Both formats have two channels, on which the lookups in expectClassStream() rely.
    const std::vector<sim::Format> formats = {{2, 16, {44100, 48000}}, {2, 24, {44100, 48000}}};
    const test::StoredFormat& format = row.format;
    // The output's formats come before the input's. A direction without channels gets an empty
    // list, so that the device lacks it altogether rather than offering it unused.
    return {kUnknownClassDevice,
            sim::Family::AudioClass,
            sim::Speeds::Both,
            {{format.outChannels != 0 ? formats : std::vector<sim::Format>{},
              format.inChannels != 0 ? formats : std::vector<sim::Format>{}}},
            0,
            sim::Dialect::Compliant,
            row.endpoints};
}

// Each direction carries the unbroken pattern, once the first requests are over, at the rate that was asked on every
// clock of the device.
void expectClassStream(const ClassRow& row) {
    SCOPED_TRACE(row.name);
    test::Bench bench;
    // Stored before the device is plugged in, so that the driver starts from the row's format
    // instead of the default of 44100 Hz.
    bench.storeFormat(row.format);
    // add() leaves the device unplugged. Its drift and its pattern are set first, so they hold
    // from the first packet on.
    test::BenchDevice& device = bench.add(classDevice(row), row.speed);
    device.audio().setDrift(row.drift);
    device.audio().sendPattern();
    device.plug();
    // Refusal shows in two places: the table is empty, and the stream's state has no channels in
    // either direction. No client is started, so the rest of the function does not apply.
    if (row.refused) {
        sim::Process process;
        const auto table =
            test::DeviceHandle(process, device.path()).getLarge<DeviceDescriptionTable>(ZKIOCTL_GET_DESCRIPTION_TABLE);
        EXPECT_EQ(offeredBy(*table), "");
        const StreamFormat format = test::DeviceHandle(process, device.path()).streamState().format;
        EXPECT_EQ(std::pair(format.inChannels, format.outChannels), std::pair(0U, 0U));
        return;
    }
    // What a client reads in the table: a feedback endpoint is no input.
    {
        sim::Process process;
        const auto table =
            test::DeviceHandle(process, device.path()).getLarge<DeviceDescriptionTable>(ZKIOCTL_GET_DESCRIPTION_TABLE);
        const test::StoredFormat& format = row.format;
        // The last argument selects the output when true and the input when false. A playback row
        // keeps 24 in inBits, so this looks for a format that would be found if the feedback
        // endpoint, which also sends to the host, were taken for an input.
        EXPECT_EQ(findAltSetting(*table, 0, format.rate, format.inBits, 2, true, false).found, format.inChannels != 0);
        EXPECT_EQ(findAltSetting(*table, 0, format.rate, format.outBits, 2, true, true).found, format.outChannels != 0);
    }
    test::StreamingClient client(device.path());
    client.start();
    bench.sleep(kSettlingTime);
    // These are fatal, because the counts below are measured against this rate and these channels.
    // They end this row alone; the caller goes on to the next.
    ASSERT_EQ(client.state().format.rate, row.format.rate);
    ASSERT_EQ(client.state().format.outChannels, row.format.outChannels);
    ASSERT_EQ(client.state().format.inChannels, row.format.inChannels);

    sim::Converters& audio = device.audio();
    // Both ends start counting afresh after the settling time, so gaps from the start of the
    // stream are not held against it.
    audio.resetStatistics();
    client.resetStatistics();
    bench.sleep(row.duration);
    EXPECT_EQ(audio.shape().rate, row.format.rate);
    EXPECT_EQ(audio.shape().playbackRate(), row.format.rate);
    if (row.format.outChannels != 0) {
        EXPECT_TRUE(audio.played().flawless()) << "played: " << audio.played();
        // Shows that the pattern really ran, and for longer than a second. A row's duration must
        // therefore stay well above 1 s: the default of 2 s gives about 96000 frames at 48000 Hz,
        // against the 48000 asked for.
        EXPECT_GT(audio.played().goodFrames, row.format.rate);
    }
    if (row.format.inChannels != 0) {
        EXPECT_TRUE(client.captured().flawless()) << "captured: " << client.captured();
        EXPECT_GT(client.captured().goodFrames, row.format.rate);
    }
    EXPECT_TRUE(audio.statistics().clean()) << audio.statistics();
    for (const sim::ControlRequest& request : device.controlLog()) {
        EXPECT_EQ(request.handshake, sim::Handshake::Ack) << request;
    }
}

// The input's resolution is set although there are no input channels, for the lookup in
// expectClassStream() that must find nothing.
constexpr test::StoredFormat kPlayback48k{48000, 0, 24, 2, 24};
constexpr test::StoredFormat kDuplex48k{48000, 2, 24, 2, 24};

// Its output reports its clock through the feedback endpoint that it names.
constexpr sim::ClassEndpoints kAsynchronousOutput{.playback = 0x01, .capture = 0x82, .feedback = 0x83, .refresh = 4};
// The two periods differ: bRefresh 3 means 2^3 = 8 milliseconds, while the endpoint's bInterval of
// 1 means every microframe. The feedback endpoint, 0x81, shares its number with the output, 0x01,
// and differs from it in direction.
constexpr sim::ClassEndpoints kFeedbackEveryMicroframe{
    .playback = 0x01, .feedback = 0x81, .refresh = 3, .highSpeedFeedbackInterval = 1};
// At high speed the second edition of the class leaves bRefresh 0, and the endpoint's interval alone says how often it
// is polled: every 2^(bInterval - 1) microframes.
constexpr sim::ClassEndpoints feedbackPolledEvery(uint8_t interval) {
    return {.playback = 0x01, .feedback = 0x81, .refresh = 0, .highSpeedFeedbackInterval = interval};
}

TEST(EveryProductStarts, AClassDeviceWithAnAsynchronousOutputFollowsItsFeedback) {
    // The long rows give a small error time to grow. At 48000 Hz, 300 ppm is 14.4 frames a second,
    // which makes 864 frames in 60 s and 144 in 10 s. A stream that ignored the feedback would run
    // out of buffer or overflow it by that much.
    const ClassRow rows[] = {
        {"playback at full speed, 300 ppm fast", kAsynchronousOutput, Speed::Full, kPlayback48k, 300, 60s},
        {"playback at full speed, 300 ppm slow", kAsynchronousOutput, Speed::Full, kPlayback48k, -300, 60s},
        {"playback at high speed, 300 ppm fast", kAsynchronousOutput, Speed::High, kPlayback48k, 300, 60s},
        {"playback at high speed, 300 ppm slow", kAsynchronousOutput, Speed::High, kPlayback48k, -300, 60s},
        {"beside an input", kAsynchronousOutput, Speed::Full, kDuplex48k, 300, 10s},
        {"with its feedback polled in every microframe", kFeedbackEveryMicroframe, Speed::High, kPlayback48k, -300,
         10s},
        {"with bRefresh 0 and its feedback polled every microframe", feedbackPolledEvery(1), Speed::High, kPlayback48k,
         300, 10s},
        {"with bRefresh 0 and its feedback polled every second microframe", feedbackPolledEvery(2), Speed::High,
         kPlayback48k, -300, 10s},
        {"with bRefresh 0 and its feedback polled every fourth microframe", feedbackPolledEvery(3), Speed::High,
         kPlayback48k, 300, 10s},
    };
    for (const ClassRow& row : rows) {
        expectClassStream(row);
    }
}

// A device that counts whole ticks of its output's clock over each refresh period sends feedback values that step
// between neighbours, such as 44 and 45 samples a millisecond at 44.1 kHz, and only their sum is the clock's rate.
// Beside it streams a device whose values are exact. Each plays and captures the unbroken pattern.
void expectCoarseFeedbackFollowed(const ClassRow& coarse, sim::Duration duration, sim::MachineOptions machine = {}) {
    SCOPED_TRACE(coarse.name);
    // The neighbour keeps the format, speed and drift, so the two differ in their endpoints and in
    // how their feedback is counted.
    ClassRow exact = coarse;
    exact.endpoints = {.playback = 0x03, .capture = 0x84, .feedback = 0x85, .refresh = 0, .exactFeedback = true};
    sim::Product besideProduct = classDevice(exact);
    // Two devices on one bench, so the second must not carry the same ID.
    besideProduct.id.product += 1;

    test::Bench bench(machine);
    bench.storeFormat(coarse.format);
    std::vector<test::BenchDevice*> devices = {&bench.add(classDevice(coarse), coarse.speed),
                                               &bench.add(besideProduct, coarse.speed)};
    // Declared after the bench, so the clients are destroyed before the bench and the devices that
    // they stream from.
    std::vector<std::unique_ptr<test::StreamingClient>> clients;
    for (test::BenchDevice* device : devices) {
        device->audio().setDrift(coarse.drift);
        device->audio().sendPattern();
        device->plug();
        clients.push_back(std::make_unique<test::StreamingClient>(device->path()));
        clients.back()->start();
    }
    bench.sleep(kSettlingTime);
    // No time passes between the resets, so both devices are measured over the same stretch and
    // their poll counts can be compared with one duration.
    for (size_t index = 0; index < devices.size(); ++index) {
        devices[index]->audio().resetStatistics();
        clients[index]->resetStatistics();
    }
    bench.sleep(duration);
    for (size_t index = 0; index < devices.size(); ++index) {
        SCOPED_TRACE(index == 0 ? "coarse" : "exact, beside it");
        const sim::Converters& audio = devices[index]->audio();
        const test::StreamingClient& client = *clients[index];
        ASSERT_EQ(client.state().format.rate, coarse.format.rate);
        // A value is read once for each refresh, and no more.
        const uint8_t refresh = (index == 0 ? coarse : exact).endpoints.refresh;
        // Full-speed frames last a millisecond, so this is also the number of frames that go by.
        const auto frames = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
        // One poll for every 2^refresh frames: in 4 s that is 4000 for a refresh of 0, 1000 for 2
        // and 125 for 5. The margin of 2 covers polls that fall on either edge of the stretch.
        // Polling more often fails here even if the sound is perfect.
        EXPECT_NEAR(audio.statistics().feedbackPolls, frames >> refresh, 2);
        EXPECT_TRUE(audio.played().flawless()) << "played: " << audio.played();
        EXPECT_GT(audio.played().goodFrames, coarse.format.rate);
        if (coarse.format.inChannels != 0) {
            EXPECT_TRUE(client.captured().flawless()) << "captured: " << client.captured();
        }
        EXPECT_TRUE(audio.statistics().clean()) << audio.statistics();
    }
}

// At full speed the device only plays, and the output's own completions drive the stream; at high speed it also
// captures, and the input's do. LONG_TESTS=1 streams each row for a minute.
TEST(EveryProductStarts, AClassDeviceWithCoarseFeedbackLosesNothingLong) {
    // Even in 4 s the drift is visible: 300 ppm at 44100 Hz comes to about 53 frames, and to 794
    // in a minute.
    const sim::Duration duration = std::getenv("LONG_TESTS") != nullptr ? sim::Duration(60s) : 4s;
    // Periods of 1, 4 and 32 milliseconds. At 44100 Hz without drift they hold 44.1, 176.4 and
    // 1411.2 samples, so whole counts have to alternate between neighbours. At 48000 Hz without
    // drift the counts come out even, and it takes the drift to make them step.
    for (const uint8_t refresh : {0, 2, 5}) {
        for (const uint32_t rate : {44100, 48000}) {
            for (const int32_t drift : {0, 300, -300}) {
                for (const Speed speed : {Speed::Full, Speed::High}) {
                    const bool high = speed == Speed::High;
                    // The row keeps a pointer into this string, so it must live until
                    // expectCoarseFeedbackFollowed() has returned.
                    const std::string name = "refreshed every " + std::to_string(1U << refresh) + " frames at " +
                                             std::to_string(rate) + " Hz, " + std::to_string(drift) + " ppm, " +
                                             (high ? "duplex at high speed" : "playback at full speed");
                    const ClassRow row = {name.c_str(),
                                          {.playback = 0x01, .capture = 0x82, .feedback = 0x83, .refresh = refresh},
                                          speed,
                                          {rate, high ? 2U : 0U, 24, 2, 24},
                                          drift};
                    expectCoarseFeedbackFollowed(row, duration);
                }
            }
        }
    }
}

// Completions on several processors may bring the values of two polls at once, and in either order.
TEST(EveryProductStarts, AClassDeviceWithCoarseFeedbackLosesNothingOnSeveralProcessors) {
    constexpr sim::ClassEndpoints kEveryFrame{.playback = 0x01, .capture = 0x82, .feedback = 0x83, .refresh = 0};
    for (uint64_t number = 0; number < 4; ++number) {
        // Each run has another order of events. The speed follows number and not the seed, so both
        // speeds are covered twice whatever the default seed is.
        const uint64_t seed = sim::defaultSeed() + number;
        const bool high = number % 2 == 1;
        const ClassRow row = {high ? "duplex at high speed" : "playback at full speed",
                              kEveryFrame,
                              high ? Speed::High : Speed::Full,
                              {44100, high ? 2U : 0U, 24, 2, 24},
                              300};
        SCOPED_TRACE("SIM_SEED=" + std::to_string(seed));
        // The seed in the trace identifies the failing run. The duration has to exceed a second
        // here too, for the same count of good frames.
        expectCoarseFeedbackFollowed(row, 2s, {.seed = seed, .jitter = 300us, .processors = 3});
    }
}

TEST(EveryProductStarts, AClassDeviceStreamsAsItsEndpointsSay) {
    const sim::ClassEndpoints elsewhere{.playback = 0x03, .capture = 0x84};
    // A stereo frame in 16 bits is 4 bytes, so packets of 28 and 32 bytes hold 7 and 8 frames,
    // where a microframe needs 5.5125 on average at 44100 Hz and 6 at 48000. Rows that end early
    // take the defaults: no drift, 2 s, not refused.
    const ClassRow rows[] = {
        {"adaptive duplex at full speed", elsewhere, Speed::Full, kDuplex48k, 300, 10s},
        {"adaptive duplex at high speed", elsewhere, Speed::High, kDuplex48k, -300, 10s},
        {"stereo in 28-byte packets at high speed", {}, Speed::High, {44100, 2, 16, 2, 16}},
        {"stereo in 32-byte packets at high speed", {}, Speed::High, {48000, 2, 16, 2, 16}},
        {"a rate control on each endpoint", {}, Speed::Full, kDuplex48k},
        {"a rate control on the output only", {.captureRateControl = false}, Speed::Full, kDuplex48k},
        {"a rate control on the input only", {.playbackRateControl = false}, Speed::High, kDuplex48k},
        // A packet once a millisecond where the driver lays streams out for one in every microframe.
        {"audio every eighth microframe", kEveryMillisecond, Speed::High, kDuplex48k, 0, 2s, kRefused},
        {"the same at full speed, where that is every frame", kEveryMillisecond, Speed::Full, kDuplex48k},
    };
    for (const ClassRow& row : rows) {
        expectClassStream(row);
    }
}

// --- USB Audio class devices that offer what the driver cannot stream ---

struct ChoiceRow {
    const char* name;
    // The output's formats first, then the input's, either of which may be empty.
    sim::Formats formats;
    sim::Speed speed;
    std::string offered;
    std::string chosen;  // Empty when the device is refused: a client may neither attach nor ask for a format.
    // Must appear in the log exactly once, so a message that is missing or repeated fails.
    std::string logged;
    sim::Dialect dialect = sim::Dialect::Compliant;
    sim::ClassEndpoints endpoints = {};
};

// The wish that each row's chosen format is measured against. Where both directions fit, the
// result is this format; a direction that fits nothing comes out as 0x0 while the other keeps
// 48000 Hz and 24 bits.
constexpr test::StoredFormat kStoredDuplex48k{48000, 2, 24, 2, 24};

// Unlike classDevice(), it takes the formats from the row as they are, whatever is stored, because
// these tests are about the two not matching.
sim::Product choiceDevice(const ChoiceRow& row) {
    return {kUnknownClassDevice, sim::Family::AudioClass, sim::Speeds::Both, {row.formats}, 0, row.dialect,
            row.endpoints};
}

std::optional<uint32_t> storedValue(test::Bench& bench, const char* name) {
    return bench.machine().registry().dword(test::Bench::parametersKey(), name);
}

// Brings the stored values into one text that can be compared before and after. A value that is
// absent reads as 0, so removing one that was not 0 shows up as a change.
std::string storedFormat(test::Bench& bench) {
    const auto value = [&](const char* name) { return storedValue(bench, name).value_or(0); };
    return chosen(value("Frequency"), value("InChannels"), value("InResolution"), value("OutChannels"),
                  value("OutResolution"));
}

// A client sees only what the device can stream, and hears why in the log. What the user stored stays for another day,
// and another class device beside it streams flawlessly all the while.
void expectOnlyWhatStreams(const ChoiceRow& row) {
    SCOPED_TRACE(row.name);
    test::Bench bench;
    bench.storeFormat(kStoredDuplex48k);
    // Taken before any device is plugged in and compared after the last one is gone, so that a
    // driver that writes its reduced format back is caught.
    const std::string stored = storedFormat(bench);
    // It runs at the row's speed and can stream the stored format in full, so a fault in its sound
    // comes from the device beside it.
    test::BenchDevice& neighbour = bench.add(sim::kClassDuplex, row.speed);
    neighbour.audio().sendPattern();
    neighbour.plug();
    test::BenchDevice& device = bench.add(choiceDevice(row), row.speed);
    device.audio().sendPattern();
    device.plug();
    // Checked right after plugging in and before any client opens the device: the reason must be
    // logged at the start and not when somebody tries to stream.
    EXPECT_EQ(bench.machine().debugLog().count(row.logged), 1U) << bench.machine().debugLog().tail(20);

    sim::Process process;
    const test::DeviceHandle handle(process, device.path());
    EXPECT_EQ(offeredBy(*handle.getLarge<DeviceDescriptionTable>(ZKIOCTL_GET_DESCRIPTION_TABLE)), row.offered);

    test::StreamingClient beside(neighbour.path());
    beside.start();
    test::StreamingClient client(device.path());
    // A refused device can still be opened and describe itself. Attaching and setting a format
    // must both fail with the same status, even for plain stereo playback at 44100 Hz, and the
    // state must show no channels.
    if (row.chosen.empty()) {
        EXPECT_EQ(client.attach(), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(handle.setFormat({44100, 0, 0, 2, 16}), STATUS_NOT_SUPPORTED);
        const StreamFormat format = handle.streamState().format;
        EXPECT_EQ(std::pair(format.inChannels, format.outChannels), std::pair(0U, 0U));
    } else {
        client.start();
    }
    bench.sleep(kSettlingTime);
    // The neighbour is measured over a stretch in which the device beside it already streams or
    // has already been refused.
    beside.resetStatistics();
    neighbour.audio().resetStatistics();
    device.audio().resetStatistics();
    client.resetStatistics();
    bench.sleep(2s);

    if (!row.chosen.empty()) {
        const StreamFormat format = client.state().format;
        EXPECT_EQ(chosen(format.rate, format.inChannels, format.inResolution, format.outChannels, format.outResolution),
                  row.chosen);
        // The checks follow the format that was chosen and not what the device has, so the
        // headset's mono microphone is not expected to deliver anything.
        if (format.outChannels != 0) {
            EXPECT_TRUE(device.audio().played().flawless()) << "played: " << device.audio().played();
            EXPECT_GT(device.audio().played().goodFrames, format.rate);
        }
        if (format.inChannels != 0) {
            EXPECT_TRUE(client.captured().flawless()) << "captured: " << client.captured();
            EXPECT_GT(client.captured().goodFrames, format.rate);
        }
    }
    EXPECT_TRUE(beside.captured().flawless()) << "beside, captured: " << beside.captured();
    EXPECT_TRUE(neighbour.audio().played().flawless()) << "beside, played: " << neighbour.audio().played();
    // The neighbour runs at the stored rate, so in 2 s it must carry more than one second's worth
    // of frames.
    EXPECT_GT(beside.captured().goodFrames, kStoredDuplex48k.rate);

    // The client stops before its device is unplugged, and the stored values are read after both,
    // which covers whatever the driver writes on the way down.
    client.stop();
    device.unplug();
    EXPECT_EQ(storedFormat(bench), stored);
}

TEST(EveryProductStarts, AClassDeviceOffersOnlyWhatItCanStream) {
    const std::vector<sim::Format> twoChannels = {{2, 16, {44100, 48000}}, {2, 24, {44100, 48000}}};
    const std::vector<sim::Format> mono = {{1, 16, {44100, 48000}}};
    // A mono format stays in the offered text although no stream can use it, so an entry in the
    // table does not mean that a client gets it. Settings left out for their intervals vanish from
    // the text. Those intervals are bInterval 4, 5 and 6, or 2^3 = 8, 2^4 = 16 and 2^5 = 32
    // microframes: 1, 2 and 4 milliseconds. The log names the setting, so two settings left out
    // for one reason still count once each.
    const ChoiceRow rows[] = {
        {"a second edition's interfaces before the first edition's",
         {twoChannels, twoChannels},
         Speed::High,
         settings(3, kOrdinary) + settings(4, kOrdinary),
         stereo(24, 48000),
         "Interface 1 setting 2 left out: it follows USB Audio class 2.0, and the driver 1.0",
         sim::Dialect::SecondEditionFirst},
        {"a headset, with stereo playback and a mono microphone",
         {twoChannels, mono},
         Speed::Full,
         settings(1, kOrdinary) + settings(2, {{1, 16, kSingle}}),
         chosen(48000, 0, 0, 2, 24),
         "No format of interface 2 fits: the device has no inputs"},
        {"a stereo microphone beside a mono speaker",
         {mono, twoChannels},
         Speed::Full,
         settings(1, {{1, 16, kSingle}}) + settings(2, kOrdinary),
         chosen(48000, 2, 24, 0, 0),
         "No format of interface 1 fits: the device has no outputs"},
        {"a mono microphone",
         {{}, mono},
         Speed::Full,
         settings(1, {{1, 16, kSingle}}),
         "",
         "No format fits either direction: clients are refused"},
        // A packet once a millisecond where the driver lays streams out for one in every microframe.
        {"audio every eighth microframe",
         {twoChannels, twoChannels},
         Speed::High,
         "",
         "",
         "Interface 1 setting 1 left out: its audio endpoint 02 has bInterval 4",
         sim::Dialect::Compliant,
         kEveryMillisecond},
        // The output could not follow the device's clock, and would click every few seconds.
        {"an asynchronous output whose feedback comes every second millisecond",
         {twoChannels, {}},
         Speed::High,
         "",
         "",
         "Interface 1 setting 1 left out: its output's feedback endpoint 81 has bInterval 5",
         sim::Dialect::Compliant,
         {.playback = 0x01, .feedback = 0x81, .highSpeedFeedbackInterval = 5}},
        {"an asynchronous output whose feedback comes every fourth millisecond",
         {twoChannels, {}},
         Speed::High,
         "",
         "",
         "Interface 1 setting 2 left out: its output's feedback endpoint 81 has bInterval 6",
         sim::Dialect::Compliant,
         {.playback = 0x01, .feedback = 0x81, .highSpeedFeedbackInterval = 6}},
    };
    for (const ChoiceRow& row : rows) {
        expectOnlyWhatStreams(row);
    }
}

TEST(EveryProductStarts, BulkProtocol) {
    expectStarts(bulkProtocolCases());
}

// For products that need high speed, the full-speed half checks the table and that the streaming
// file does not open.
TEST(EveryProductStarts, IsochronousProtocol) {
    expectStarts(isocProtocolCases());
}

TEST(EveryProductStarts, VendorDuplex) {
    expectStarts(vendorDuplexCases());
}

TEST(EveryProductStarts, PlainClassDevices) {
    expectStarts(plainClassCases());
}

TEST(EveryProductStarts, WithRepairedDescriptors) {
    expectStarts(repairedCases());
}

TEST(EveryProductStarts, WithHabitsOfItsOwn) {
    expectStarts(peculiarCases());
}

// The widest of these tests: it covers whatever the catalogue holds beyond the other tables, so a
// new product with unusual formats fails here until it gets a row in one of them.
TEST(EveryProductStarts, WithOrdinaryFormats) {
    expectStarts(ordinaryCases());
}

}  // namespace
