// The products themselves, one row each.
#include <algorithm>

#include "simulator/devices/product.h"

namespace sim {
namespace {

using Rates = std::vector<uint32_t>;

// Many products share this list. followPacketSize searches such a list, and a tie goes to the
// earlier entry.
Rates singleRates() {
    return {44100, 48000};
}

Rates upTo96k() {
    return {44100, 48000, 88200, 96000};
}

Rates upTo192k() {
    return {44100, 48000, 88200, 96000, 176400, 192000};
}

Rates allRates() {
    return {32000, 44100, 48000, 88200, 96000, 176400, 192000};
}

// Gives playback and capture equal but separate lists, so that changing one leaves the other
// alone.
Formats bothWays(const std::vector<Format>& formats) {
    return {formats, formats};
}

// The maker's products have one resolution, and mostly one channel count in each direction.
Formats inOut(uint32_t inputs, uint32_t outputs, const Rates& rates = upTo96k()) {
    // The arguments name inputs first, but Formats holds playback first. inOut(16, 8) therefore
    // yields 8 channels of playback and 16 of capture, and swapping the two braces would reverse
    // every row built with it.
    return {{{outputs, 24, rates}}, {{inputs, 24, rates}}};
}

// Works on its own copy and adds a second, wider capture format after the existing one. Playback
// keeps its single format, so withWideInput(inOut(16, 8), 32) plays 8 channels and captures 16 or
// 32.
Formats withWideInput(Formats formats, uint32_t inputs) {
    formats.capture.push_back({inputs, 24, upTo96k()});
    return formats;
}

// Holds what differs between products of one vendor family. The family, the speeds and the traits
// common to all rows are added by addVendorFamily.
struct VendorRow {
    UsbId id;
    Formats formats;
    // Rows may leave this out, as some of the stereo ones do.
    uint32_t traits = 0;
};

void addVendorFamily(std::vector<Product>& products, Family family, const std::vector<VendorRow>& rows) {
    for (const VendorRow& row : rows) {
        // Each row becomes a product with a single configuration. Every row gets kVendorRequests
        // here, so the tables need not repeat it. Speeds::Both also covers the rows marked
        // kNeedsHighSpeed, which express that need as a trait instead.
        products.push_back({row.id, family, Speeds::Both, {row.formats}, row.traits | kVendorRequests});
    }
}

// A shorthand for the commonest pair of traits in the vendor tables. Rows with only one of the two
// name it directly.
constexpr uint32_t kMidiAndDigital = kVendorMidi | kDigitalInput;

std::vector<VendorRow> bulkProtocolRows() {
    // The channel count halves as the rate doubles, so the top load stays the same: 32 x 48000, 16
    // x 96000 and 8 x 192000 all come to 1536000 samples per second.
    const Formats byRate = bothWays({{16, 24, {88200, 96000}}, {32, 24, singleRates()}, {8, 24, {176400, 192000}}});
    // Traits here decide how playBlock and captureBlock treat the data. kBlockedPcm selects plain
    // PCM layouts in both directions instead of the sliced form, and kStaggeredFifthLane sends
    // playback through the destaggerer. A row without either uses the sliced form with its own
    // channel count.
    return {
        {{0x0A4A, 0x0003}, withWideInput(inOut(16, 8), 32), kMidiAndDigital},
        {{0x0A4A, 0xAFFE}, inOut(4, 4), kMidiAndDigital},
        {{0x0A4A, 0xCF00}, inOut(16, 8), kMidiAndDigital},
        {{0x0A4A, 0xD064}, byRate, kMidiAndDigital | kBlockedPcm},
        {{0x0A4A, 0xDA01}, inOut(16, 16), kMidiAndDigital},
        {{0x0A4A, 0xFF01}, inOut(8, 10), kMidiAndDigital | kStaggeredFifthLane},
        {{0x0A4A, 0xFF4D}, inOut(10, 10), kMidiAndDigital | kStaggeredFifthLane},
        {{0x0A4A, 0xFFDB}, inOut(8, 8), kVendorMidi},
        {{0x0A4A, 0xFFDD}, inOut(10, 10), kMidiAndDigital},
        {{0x0A92, 0x0111}, withWideInput(inOut(16, 8), 18), kMidiAndDigital | kStaggeredFifthLane},
        {{0x1ACC, 0x0102}, inOut(4, 4), kMidiAndDigital},
        {{0x1ACC, 0x0103}, inOut(6, 6), kMidiAndDigital},
        {{0x200C, 0x1005}, inOut(4, 4, {96000}), kVendorMidi},
        {{0x200C, 0x1006}, inOut(6, 6), kMidiAndDigital},
        {{0x200C, 0x1009}, inOut(6, 4), kVendorMidi},
        {{0x200C, 0x100A}, inOut(2, 10), kVendorMidi},
        {{0x200C, 0x1019}, inOut(6, 4), kVendorMidi},
    };
}

std::vector<VendorRow> isocProtocolRows() {
    // kOnePortMidi only changes the form that midiForm chooses, so it is paired with kVendorMidi
    // here. The products that use this set all play and capture at 44100 alone.
    constexpr uint32_t kOnePortController = kReportsChannels | kVendorMidi | kOnePortMidi;
    // The rate argument is given only where a product lacks the usual four rates up to 96000.
    return {
        {{0x0562, 0x03EB}, inOut(4, 4), kVendorMidi},
        {{0x0644, 0x800F}, inOut(4, 4), kMidiAndDigital},
        {{0x0644, 0x8017}, inOut(16, 4), kMidiAndDigital | kNeedsHighSpeed},
        {{0x0644, 0x801E}, inOut(16, 2), kNeedsHighSpeed},
        {{0x0644, 0x8020}, inOut(4, 4), kMidiAndDigital},
        {{0x0644, 0x8025}, inOut(16, 4), kDigitalInput | kNeedsHighSpeed},
        {{0x0644, 0x8030}, inOut(16, 4), kMidiAndDigital | kNeedsHighSpeed},
        {{0x0644, 0x8034}, inOut(2, 4), kVendorMidi | kNeedsHighSpeed},
        {{0x0644, 0x8035}, inOut(6, 4), kMidiAndDigital | kNeedsHighSpeed},
        {{0x0A4A, 0x5B01}, inOut(6, 4), kMidiAndDigital},
        {{0x1210, 0x0018}, inOut(6, 4), kMidiAndDigital},
        {{0x1210, 0x0019}, inOut(10, 4), kMidiAndDigital},
        {{0x1210, 0x001A}, inOut(2, 2), kVendorMidi},
        {{0x13B2, 0x0030}, inOut(8, 2), kReportsChannels},
        {{0x15E4, 0x0040}, inOut(2, 4), kReportsChannels | kVendorMidi},
        {{0x15E4, 0x0070}, inOut(4, 4, {44100, 88200}), kReportsChannels},
        {{0x15E4, 0x0071}, inOut(2, 8, {44100}), kOnePortController},
        {{0x15E4, 0x0074}, inOut(4, 4), kReportsChannels | kVendorMidi},
        {{0x15E4, 0x0075}, inOut(2, 4, {44100}), kOnePortController},
        {{0x15E4, 0x0078}, inOut(6, 4), kReportsChannels | kVendorMidi},
        {{0x15E4, 0x0079}, inOut(2, 4, {44100}), kOnePortController},
    };
}

std::vector<VendorRow> vendorDuplexRows() {
    // All rows of this table share one pair of formats and differ only in id and traits. A further
    // product of this family, which is big-endian and full-speed only, stands among the
    // misdescribed ones.
    const Formats stereo = inOut(2, 2);
    return {
        {{0x0644, 0x800E}, stereo, kVendorMidi},
        {{0x0644, 0x8021}, stereo, kVendorMidi},
        {{0x0A4A, 0x0002}, stereo, kMidiAndDigital},
        {{0x0A4A, 0xC0D1}, stereo, kDigitalInput},
        {{0x0CCD, 0x0034}, stereo, kVendorMidi},
        {{0x1346, 0x100A}, stereo},
        {{0x170B, 0x0020}, stereo},
        {{0x170B, 0x0021}, stereo},
        {{0x1A4E, 0x7011}, stereo, kVendorMidi},
        {{0x1A4E, 0x7021}, stereo, kVendorMidi},
    };
}

// Builds a product with exactly one configuration. Unlike addVendorFamily it adds no traits of its
// own, so a class product that also takes vendor requests has to say so in its row.
Product classProduct(UsbId id, Speeds speeds, const Formats& formats, uint32_t traits = 0,
                     Dialect dialect = Dialect::Compliant) {
    return {id, Family::AudioClass, speeds, {formats}, traits, dialect};
}

// Both resolutions offer the same two rates, so choosing between them never changes which rates
// are available.
std::vector<Format> ordinaryStereo() {
    return {{2, 16, singleRates()}, {2, 24, singleRates()}};
}

std::vector<Product> plainClassProducts() {
    // The eight-channel format stops at 96000, while the stereo ones run from 32000 to 192000.
    const std::vector<Format> many = {
        {2, 16, allRates()}, {2, 20, allRates()}, {2, 24, allRates()}, {2, 32, allRates()}, {8, 24, upTo96k()},
    };
    // The wide formats exceed full speed's 12 Mbit/s even at their lowest rate: 16 channels of 32
    // bits at 44100 need about 22.6 Mbit/s. Hence Speeds::HighOnly in the row below.
    const Formats wide = bothWays({{2, 16, upTo192k()}, {16, 32, upTo192k()}, {32, 24, upTo192k()}});
    // With the flag set, the two rates are the ends of a range rather than two separate choices.
    const Formats range = bothWays({{2, 16, {8000, 96000}, true}, {2, 24, {8000, 96000}, true}});
    // An empty list removes a direction: the capture-only product has no playback formats, and the
    // playback-only one no capture formats. The product with two configurations is written out in
    // full because classProduct wraps just one.
    return {
        classProduct(kClassDuplex, Speeds::Both, bothWays(many)),
        classProduct(kClassCaptureOnly, Speeds::Both, {{}, many}),
        classProduct(kClassPlaybackOnly, Speeds::Both, {many, {}}),
        {kClassTwoConfigurations,
         Family::AudioClass,
         Speeds::Both,
         {bothWays(ordinaryStereo()), inOut(4, 4, singleRates())}},
        classProduct(kClassMidi, Speeds::Both, bothWays(many), kClassMidiInterface | kButtons),
        classProduct(kClassWide, Speeds::HighOnly, wide),
        classProduct(kClassRateRange, Speeds::Both, range),
    };
}

// Products whose descriptors are wrong, or missing.
std::vector<Product> misdescribedProducts() {
    // Neither 88200 nor 176400 is in this list, so it cannot be replaced by upTo192k.
    const Rates surroundRates = {44100, 48000, 96000, 192000};
    Formats surround;
    // The counts are not in ascending order, and each adds a 16-bit and then a 24-bit format. The
    // first playback format is therefore 8 channels of 16 bits, and the last is 4 channels of 24
    // bits.
    for (const uint32_t channels : {8U, 2U, 6U, 4U}) {
        surround.playback.push_back({channels, 16, surroundRates});
        surround.playback.push_back({channels, 24, surroundRates});
    }
    // The 32-bit capture format is limited to the two lower rates.
    surround.capture = {{2, 16, surroundRates}, {2, 24, surroundRates}, {2, 32, singleRates()}};

    // The last format of each direction reaches rates that the 16-bit one before it lacks. The
    // same holds for the list of three below, and both are used with Dialect::HiddenDuplexSetting.
    const Formats hiddenSecond = bothWays({{2, 16, singleRates()}, {2, 24, upTo192k()}});
    const Formats hiddenThird = bothWays({{2, 16, singleRates()}, {2, 24, singleRates()}, {2, 24, allRates()}});
    // Playback is stereo but capture has one channel. When the converters loop the output back,
    // the input therefore hears only the first channel.
    const Formats monoCapture = {{{2, 16, singleRates()}}, {{1, 16, singleRates()}}};
    // The six-channel format exists at 48000 only, so choosing it also fixes the rate.
    const Formats withSurround = {{{2, 16, singleRates()}, {6, 16, {48000}}}, {{2, 16, singleRates()}}};
    const Rates boasted = {32000, 44100, 48000, 88200, 96000};
    // These are class products, so kVendorRequests must be spelled out here; only addVendorFamily
    // adds it unasked.
    constexpr uint32_t kDigitalFirmware = kVendorRequests | kDigitalInput;
    // The product that plays only and has kNoRateRequest offers both 44100 and 48000, so
    // followPacketSize makes a real choice there: packets of 44 or 45 frames select 44100, packets
    // of 48 select 48000.
    return {
        classProduct({0x03EB, 0x4308}, Speeds::HighOnly, inOut(8, 8, singleRates()), 0, Dialect::ClaimsStereo),
        classProduct({0x041E, 0x3000}, Speeds::FullOnly, withSurround, kClassMidiInterface),
        classProduct({0x0926, 0x0100}, Speeds::FullOnly, bothWays({{2, 16, {32000, 44100, 48000}}}), kRateHandshake,
                     Dialect::ClaimsOneRate),
        classProduct({0x0926, 0x0202}, Speeds::Both, hiddenThird, 0, Dialect::HiddenDuplexSetting),
        classProduct({0x0A4A, 0x6A02}, Speeds::Both, hiddenSecond, kDigitalFirmware | kForgetsRate,
                     Dialect::HiddenDuplexSetting),
        classProduct({0x0A4A, 0xF1A0}, Speeds::Both, hiddenSecond, kDigitalFirmware | kForgetsRate,
                     Dialect::HiddenDuplexSetting),
        classProduct({0x0CCD, 0x0014}, Speeds::FullOnly, bothWays({{2, 16, singleRates()}, {2, 24, upTo96k()}})),
        classProduct({0x0D8C, 0x000E}, Speeds::FullOnly, monoCapture, kForgetsRate),
        classProduct({0x0D8C, 0x0302}, Speeds::HighOnly, surround, 0, Dialect::NoFormatsAtHighSpeed),
        {{0x0DBA, 0x1000}, Family::VendorDuplex, Speeds::FullOnly, {inOut(2, 2, singleRates())}, kBigEndian},
        classProduct({0x1604, 0x8006}, Speeds::FullOnly, {ordinaryStereo(), {}}, kNoRateRequest,
                     Dialect::VendorPlaybackOnly),
        classProduct({0x1654, 0x0104}, Speeds::FullOnly, bothWays({{1, 16, boasted}, {2, 16, boasted}})),
        classProduct({0x20B1, 0x0002}, Speeds::Both, bothWays({{2, 32, upTo192k()}}), kClockSourceUnit,
                     Dialect::NoFormatsAtHighSpeed),
        classProduct({0xCCE8, 0xAA00}, Speeds::FullOnly, monoCapture, kForgetsRate),
    };
}

// Products that describe themselves truly, but have a habit of their own on the wire.
std::vector<Product> peculiarProducts() {
    // Where this goes with kNoRateRequest, followPacketSize can only arrive at 48000, whatever the
    // packet size.
    const Formats only48k = bothWays({{2, 16, {48000}}});
    // kScrambledMono affects just the first of these formats. pcmLayout checks the channel count,
    // so both stereo formats stay little-endian.
    const Formats monoOrStereo = bothWays({{1, 24, upTo96k()}, {2, 16, upTo96k()}, {2, 24, upTo96k()}});
    // Playback comes first in the braces: the four channels belong to capture, and playback is
    // ordinary stereo.
    const Formats fourInputs = {ordinaryStereo(), {{2, 16, singleRates()}, {4, 24, singleRates()}}};
    const Formats sevenPointOne = {{{2, 16, singleRates()}, {8, 16, {48000}}}, {{2, 16, singleRates()}}};
    // kGroupedPlayback makes playPacket unpack in groups of four frames. It has no effect on
    // capture, which uses the plain layout.
    return {
        classProduct({0x041E, 0x3020}, Speeds::Both, sevenPointOne),
        classProduct({0x0A4E, 0x2040}, Speeds::FullOnly, monoOrStereo, kScrambledMono),
        classProduct({0x0A4E, 0x4040}, Speeds::FullOnly, monoOrStereo, kScrambledMono),
        classProduct({0x0A92, 0x0021}, Speeds::FullOnly, only48k, kGroupedPlayback),
        classProduct({0x0A92, 0x0051}, Speeds::FullOnly, only48k, kGroupedPlayback),
        classProduct({0x0A92, 0x0081}, Speeds::HighOnly, {{{4, 16, {96000}}}, {{2, 16, {96000}}}}),
        classProduct({0x0A92, 0x00B1}, Speeds::FullOnly, only48k, kNoRateRequest),
        classProduct({0x0C45, 0x167F}, Speeds::FullOnly, only48k, kNoRateRequest),
        classProduct({0x0C45, 0x17EF}, Speeds::FullOnly, only48k, kNoRateRequest),
        classProduct({0x0C45, 0x17FD}, Speeds::FullOnly, only48k, kNoRateRequest),
        classProduct({0x0CCD, 0x0028}, Speeds::FullOnly, only48k, kNoRateRequest),
        classProduct({0x0DBA, 0x3000}, Speeds::FullOnly, inOut(2, 2, singleRates()), kBigEndian),
        classProduct({0x1210, 0x0001}, Speeds::FullOnly, fourInputs, kClassMidiInterface, Dialect::SplitFunctions),
        classProduct({0x1210, 0x0002}, Speeds::FullOnly, fourInputs, kClassMidiInterface, Dialect::SplitFunctions),
        classProduct({0x133E, 0x6000}, Speeds::FullOnly, monoOrStereo, kScrambledMono),
        classProduct({0x1502, 0x2AAE}, Speeds::FullOnly, bothWays(ordinaryStereo()), kForgetsRate),
    };
}

// Full-speed stereo devices that differ only in their mixer, or in the requests that they expect.
constexpr UsbId kOrdinaryProducts[] = {
    {0x0010, 0x1101}, {0x041E, 0x3010}, {0x041E, 0x3040}, {0x0451, 0x3200}, {0x0471, 0x0155}, {0x0499, 0x1004},
    {0x0499, 0x100A}, {0x0499, 0x100B}, {0x04BB, 0x0E05}, {0x0582, 0x000F}, {0x0582, 0x0019}, {0x0582, 0x001A},
    {0x06F1, 0xA011}, {0x06F8, 0xC000}, {0x0746, 0x7701}, {0x0763, 0x2001}, {0x0763, 0x2003}, {0x077D, 0x0223},
    {0x077D, 0x041A}, {0x077D, 0x0420}, {0x077D, 0x07AF}, {0x0948, 0x1105}, {0x0948, 0x1110}, {0x0A4A, 0x0012},
    {0x0A4A, 0xAA03}, {0x0A4A, 0xAA04}, {0x0A4A, 0xAA05}, {0x0A4A, 0xAA08}, {0x0A4A, 0xAA09}, {0x0A4A, 0xAA11},
    {0x0A92, 0x0011}, {0x0A92, 0x0031}, {0x0A92, 0x0053}, {0x0A92, 0x0061}, {0x0A92, 0x0071}, {0x0A92, 0x0091},
    {0x0C7D, 0x000A}, {0x0C7D, 0x000B}, {0x0D8C, 0x000C}, {0x1235, 0x0001}, {0x1235, 0x0002}, {0x1290, 0x2100},
    {0x133E, 0x0815}, {0x133E, 0x0816}, {0x145F, 0x0090}, {0x200C, 0x1007}, {0x200C, 0x1008}, {0x200C, 0x100E},
    {0x200C, 0x1013}, {0x200C, 0x1014}, {0x200C, 0x1018},
};

// Joins the vendor tables, the class products and the plain id list into one catalogue. Nothing
// here removes duplicates, so an id must appear in just one of them.
std::vector<Product> makeCatalogue() {
    std::vector<Product> products;
    addVendorFamily(products, Family::BulkProtocol, bulkProtocolRows());
    addVendorFamily(products, Family::IsocProtocol, isocProtocolRows());
    addVendorFamily(products, Family::VendorDuplex, vendorDuplexRows());
    for (const auto& group : {plainClassProducts(), misdescribedProducts(), peculiarProducts()}) {
        products.insert(products.end(), group.begin(), group.end());
    }
    // These entries are ids alone, and each gets the same record. A product that needs any trait
    // or dialect belongs in one of the tables above.
    for (const UsbId id : kOrdinaryProducts) {
        products.push_back(classProduct(id, Speeds::FullOnly, bothWays(ordinaryStereo())));
    }
    // Orders by id, so a product's position does not depend on its table. The sort is not stable,
    // which is one more reason to keep ids unique.
    std::ranges::sort(products, {}, &Product::id);
    return products;
}

}  // namespace

const std::vector<Product>& allProducts() {
    // Built on the first call and kept until the program ends, so references to its products stay
    // valid and later calls cost nothing.
    static const std::vector<Product> products = makeCatalogue();
    return products;
}

}  // namespace sim
