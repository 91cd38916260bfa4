/*
 * Works out which formats a product offers at a bus speed and how large their packets are, and
 * converts USB IDs from and to text. formatsAt copies one of the product's configurations and, for
 * the audio class, drops the rates whose size from packetSizeFor exceeds the limit; the other
 * families get a stereo fallback at full speed. The packet size depends in turn on
 * packetsPerFrame.
 */
#include "simulator/devices/product.h"

#include <algorithm>
#include <charconv>
#include <iomanip>
#include <sstream>

namespace sim {
namespace {

constexpr uint32_t kLargestHighSpeedPacket = 3 * 1024;
constexpr uint32_t kLargestFullSpeedPacket = 1023;
// Two endpoints of this size leave a full-speed frame just enough room for control transfers.
constexpr uint32_t kLargestFullSpeedDuplexPacket = 640;
constexpr uint32_t kHighestFullSpeedVendorRate = 48000;
constexpr int kHexadecimal = 16;
constexpr size_t kIdDigits = 4;

void dropWhatTheBusCannotCarry(std::vector<Format>& formats, Speed speed, uint32_t largestPacket) {
    for (Format& format : formats) {
        std::erase_if(format.rates, [&](uint32_t rate) { return packetSizeFor(format, rate, speed) > largestPacket; });
    }
    // A format must not stay without rates, since offers reads the first and last of a range. If a
    // range loses its last entry, the one before becomes its upper end.
    std::erase_if(formats, [](const Format& format) { return format.rates.empty(); });
}

// The maker's firmware falls back to one stereo pair at the single rates. That of the isochronous protocol keeps only
// those of them that it has at high speed too.
Formats vendorFullSpeedFormats(const Product& product) {
    Format stereo{2, 24, {44100, kHighestFullSpeedVendorRate}};
    if (product.family == Family::IsocProtocol) {
        // Needs a playback format in the first configuration, with its rates in ascending order
        // for the binary search. Rates of 48000 and 96000 leave only 48000.
        const std::vector<uint32_t>& own = product.configurations.front().playback.front().rates;
        std::erase_if(stereo.rates, [&](uint32_t rate) { return !std::ranges::binary_search(own, rate); });
    }
    return {{stereo}, {stereo}};
}

std::optional<uint16_t> parseIdHalf(std::string_view text) {
    uint16_t value = 0;
    const char* const first = std::to_address(text.begin());
    const char* const last = std::to_address(text.end());
    const auto [stop, error] = std::from_chars(first, last, value, kHexadecimal);
    // The whole text must be digits: an empty half, a prefix as in 0x0A4A or a value above FFFF
    // gives no result.
    if (error != std::errc() || stop != last) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool Format::offers(uint32_t rate) const {
    if (isRange) {
        return rate >= rates.front() && rate <= rates.back();
    }
    return std::ranges::find(rates, rate) != rates.end();
}

bool Product::runsAt(Speed speed) const {
    return speeds != (speed == Speed::High ? Speeds::FullOnly : Speeds::HighOnly);
}

Formats Product::formatsAt(Speed speed, size_t configuration) const {
    if (speed == Speed::Full && family != Family::AudioClass) {
        return vendorFullSpeedFormats(*this);
    }
    Formats formats = configurations.at(configuration);
    if (family != Family::AudioClass) {
        return formats;
    }
    uint32_t largestPacket = kLargestHighSpeedPacket;
    if (speed == Speed::Full) {
        // Settled before the hidden setting is removed, so the smaller limit holds even if that
        // leaves a direction empty.
        const bool duplex = !formats.playback.empty() && !formats.capture.empty();
        largestPacket = duplex ? kLargestFullSpeedDuplexPacket : kLargestFullSpeedPacket;
        if (dialect == Dialect::HiddenDuplexSetting) {
            // The last format of each direction is withheld at full speed. Both lists must have
            // one, as pop_back on an empty vector is undefined.
            formats.playback.pop_back();
            formats.capture.pop_back();
        }
    }
    dropWhatTheBusCannotCarry(formats.playback, speed, largestPacket);
    dropWhatTheBusCannotCarry(formats.capture, speed, largestPacket);
    return formats;
}

const Product* findProduct(UsbId id) {
    const auto found = std::ranges::find(allProducts(), id, &Product::id);
    return found == allProducts().end() ? nullptr : &*found;
}

uint32_t packetSizeFor(const Format& format, uint32_t rate, Speed speed, uint8_t interval) {
    const uint32_t packetsPerSecond = kFramesPerSecond * packetsPerFrame(speed, interval);
    // The division rounds down; the 2 covers the remainder and leaves room for a further frame. At
    // 44100 Hz, 1000 packets a second carry up to 44 + 2 = 46 frames each, and 8000 carry up to 5
    // + 2 = 7.
    return (rate / packetsPerSecond + 2) * format.channels * wireBytesFor(format.bits);
}

// At full speed an isochronous endpoint has a packet in every frame; at high speed one every 2^(bInterval-1)
// microframes.
uint32_t packetsPerFrame(Speed speed, uint8_t interval) {
    if (speed == Speed::Full) {
        return 1;
    }
    // Intervals 1 to 4 give 1, 2, 4 and 8 microframes, thus 8, 4, 2 and 1 packets. Without the
    // clamp, 5 would give 8 / 16 = 0 packets, and packetSizeFor would divide by zero.
    const uint32_t microframes = 1U << std::clamp<uint32_t>(interval, 1, 4) >> 1;
    return kMicroframesPerFrame / microframes;
}

std::optional<UsbId> parseUsbId(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto vendor = parseIdHalf(text.substr(0, colon));
    // A second colon falls into this half and makes it fail.
    const auto product = parseIdHalf(text.substr(colon + 1));
    if (!vendor || !product) {
        return std::nullopt;
    }
    return UsbId{*vendor, *product};
}

std::string toString(UsbId id) {
    std::ostringstream text;
    // The width holds for one output only and has to be set again, while the base, case and fill
    // persist. 0x0010 and 0x1101 become 0010:1101.
    text << std::hex << std::uppercase << std::setfill('0') << std::setw(kIdDigits) << id.vendor << ':'
         << std::setw(kIdDigits) << id.product;
    return text.str();
}

std::string_view toString(Family family) {
    switch (family) {
    case Family::AudioClass:
        return "USB Audio class";
    case Family::VendorDuplex:
        return "vendor duplex";
    case Family::IsocProtocol:
        return "isochronous protocol";
    case Family::BulkProtocol:
        return "bulk protocol";
    }
    return {};
}

}  // namespace sim
