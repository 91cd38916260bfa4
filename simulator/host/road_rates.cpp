/*
 * Works out what a product really offers through each road, and refuses a choice that cannot
 * stream with a message that names what would work. formatsThrough takes the formats that the
 * product declares at a speed and narrows them, first by what the USB driver makes of them and
 * then, for system sound, by what the adapter leaves out. ratesThrough reduces the result to
 * rates. requireRate relies on both, after requireSpeed and requirePort have dealt with the
 * coarser mistakes.
 */
#include "simulator/host/road_rates.h"

#include <algorithm>
#include <sstream>

#include "simulator/host/failure.h"

namespace sim {
namespace {

// An ASIO host may ask for any rate, but the driver knows only these.
constexpr uint32_t kAsioRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

// The adapter describes only these to the system, in pairs of channels and with 16 to 24 bits.
constexpr uint32_t kSystemSoundRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr uint32_t kSystemSoundBits[] = {16, 20, 24};
constexpr uint32_t kStereo = 2;

// The USB driver takes these products' descriptors at less than their word.
struct Overstated {
    UsbId id;
    std::vector<uint32_t> falseRates;
    uint32_t fewestChannels = 1;
    uint32_t mostInputs = UINT32_MAX;
};

// The defaults take nothing away, so an entry names only its losses: the first product loses three
// rates and its mono formats, the second only capture formats of more than 16 channels.
const Overstated kOverstated[] = {
    {{0x1654, 0x0104}, {32000, 88200, 96000}, kStereo},
    // It has no decoder for the 32 inputs.
    {{0x0A4A, 0x0003}, {}, 1, 16},
};

// The USB driver doubles these products' mono input into a stereo pair.
constexpr UsbId kDoubledMonoInputs[] = {{0x0D8C, 0x000E}, {0xCCE8, 0xAA00}};

// And the adapter offers these less than the USB driver would.
struct SystemSoundLimit {
    UsbId id;
    uint32_t mostBits = 0;
};

constexpr SystemSoundLimit kSystemSoundLimits[] = {
    {{0x0A4E, 0x4040}, 16}, {{0x0A4E, 0x2040}, 16}, {{0x133E, 0x6000}, 16}, {{0x1654, 0x0104}, 24}};
constexpr uint32_t kLimitsLeaveOut[] = {88200, 96000};

bool contains(std::span<const uint32_t> rates, uint32_t rate) {
    return std::ranges::find(rates, rate) != rates.end();
}

// Rates go first, then whole formats, among them those left without a rate. A range skips the
// first step and is judged by keepsFormat; ratesThrough later asks it only about the rates in its
// own tables.
void narrow(std::vector<Format>& formats, const auto& keepsRate, const auto& keepsFormat) {
    for (Format& format : formats) {
        if (format.isRange) {
            continue;
        }
        std::erase_if(format.rates, [&](uint32_t rate) { return !keepsRate(rate); });
    }
    std::erase_if(formats, [&](const Format& format) { return format.rates.empty() || !keepsFormat(format); });
}

void narrowFormats(Formats& formats, const auto& keepsRate, const auto& keepsFormat) {
    narrow(formats.playback, keepsRate, keepsFormat);
    narrow(formats.capture, keepsRate, keepsFormat);
}

std::string roadName(Options::Via via) {
    return via == Options::Via::Asio ? "through ASIO" : "as system sound";
}

std::string speedName(Speed speed) {
    return speed == Speed::High ? "high speed" : "full speed";
}

}  // namespace

// The order of the steps matters, as each works on what the one before has left. A speed at which
// the product does not work gives empty lists, which callers treat as no rates and not as an
// error.
Formats formatsThrough(Options::Via via, const Product& product, Speed speed) {
    if (!product.worksAt(speed)) {
        return {};
    }
    Formats formats = product.formatsAt(speed);
    if (const auto* overstated = std::ranges::find(kOverstated, product.id, &Overstated::id);
        overstated != std::end(kOverstated)) {
        const auto isTrue = [&](uint32_t rate) { return !contains(overstated->falseRates, rate); };
        narrowFormats(formats, isTrue,
                      [&](const Format& format) { return format.channels >= overstated->fewestChannels; });
        std::erase_if(formats.capture, [&](const Format& format) { return format.channels > overstated->mostInputs; });
    }
    // This has to come before the adapter's limits, which accept only even channel counts: a mono
    // input still counted as 1 would be dropped there, though the driver delivers 2.
    if (std::ranges::find(kDoubledMonoInputs, product.id) != std::end(kDoubledMonoInputs)) {
        for (Format& format : formats.capture) {
            format.channels = std::max(format.channels, kStereo);
        }
    }
    if (via == Options::Via::Asio) {
        return formats;
    }
    // For a product without an entry this is the end of the table, so the conditions below must
    // test isLimited before they read the limit.
    const auto* limit = std::ranges::find(kSystemSoundLimits, product.id, &SystemSoundLimit::id);
    const bool isLimited = limit != std::end(kSystemSoundLimits);
    narrowFormats(
        formats,
        [&](uint32_t rate) {
            // A limited product that declares 44100, 48000 and 96000 keeps the first two.
            return contains(kSystemSoundRates, rate) && !(isLimited && contains(kLimitsLeaveOut, rate));
        },
        [&](const Format& format) {
            // Six channels pass as three pairs, but not for a limited product, which must have
            // exactly two and no more than its own number of bits.
            return contains(kSystemSoundBits, format.bits) && format.channels % kStereo == 0 &&
                   !(isLimited && (format.channels != kStereo || format.bits > limit->mostBits));
        });
    return formats;
}

// A rate counts if either direction offers it, so the other may lack it. The result follows the
// order of the tables, which must stay ascending because requireRate searches it by halves.
std::vector<uint32_t> ratesThrough(Options::Via via, const Product& product, Speed speed) {
    const Formats formats = formatsThrough(via, product, speed);
    const auto offers = [](const std::vector<Format>& some, uint32_t rate) {
        return std::ranges::any_of(some, [rate](const Format& format) { return format.offers(rate); });
    };
    std::vector<uint32_t> rates;
    // The two tables differ in length and thus in type; as spans they can share one loop.
    for (const uint32_t rate : via == Options::Via::Asio ? std::span<const uint32_t>(kAsioRates)
                                                         : std::span<const uint32_t>(kSystemSoundRates)) {
        if (offers(formats.playback, rate) || offers(formats.capture, rate)) {
            rates.push_back(rate);
        }
    }
    return rates;
}

// Turns 44100, 48000 and 96000 into "44.1, 48 and 96 kHz". The divisor is a double, as whole
// numbers would make 44 of 44100. The list must not be empty.
std::string describeRates(const std::vector<uint32_t>& rates) {
    constexpr double kHertzPerKilohertz = 1000;
    std::ostringstream text;
    for (size_t index = 0; index < rates.size(); ++index) {
        if (index != 0) {
            text << (index + 1 == rates.size() ? " and " : ", ");
        }
        text << rates[index] / kHertzPerKilohertz;
    }
    return text.str() + " kHz";
}

// The weaker of the two speed checks: it asks only whether the product runs at this speed, not
// whether the driver streams with it. With just two speeds, the one to suggest is the other.
void requirePort(const Product& product, Speed speed) {
    if (!product.runsAt(speed)) {
        const std::string other = speed == Speed::High ? "--speed full" : "--speed high";
        throw UsageError(toString(product.id) + " runs only at " + speedName(product.bestSpeed()) + ", not at " +
                         speedName(speed) + " (" + other + ", or leave --speed out)");
    }
}

void requireSpeed(const Product& product, Speed speed) {
    // Comes first so that a product that does not run at this speed at all is told so, and not
    // that it needs a high-speed port.
    requirePort(product, speed);
    // The driver starts it all the same, but only so that the control panel can say what is wrong.
    const std::string name = toString(product.id);
    if (!product.worksAt(speed)) {
        throw UsageError(name +
                         " needs a high-speed port, and the driver does not stream with it at full speed "
                         "(--speed high, or leave --speed out)");
    }
}

void requireRate(Options::Via via, const Product& product, Speed speed, uint32_t rate) {
    requireSpeed(product, speed);
    const std::vector<uint32_t> rates = ratesThrough(via, product, speed);
    if (std::ranges::binary_search(rates, rate)) {
        return;
    }
    const std::string name = toString(product.id);
    const std::string road = roadName(via);
    // Handled before the messages below, which list the rates and would have none to show. The
    // other road is suggested only if it has a rate at this same speed.
    if (rates.empty()) {
        const Options::Via other = via == Options::Via::Asio ? Options::Via::Wdm : Options::Via::Asio;
        const std::string instead =
            ratesThrough(other, product, speed).empty()
                ? ""
                : " (it runs " + roadName(other) + ": --via " + (other == Options::Via::Asio ? "asio" : "wdm") + ")";
        throw UsageError(name + " has no format " + road + " at " + speedName(speed) + instead);
    }
    // Tells a rate that the port's speed rules out from one that the product lacks altogether. If
    // the product does not work at high speed, that list is empty and the last message is used.
    if (speed == Speed::Full && std::ranges::binary_search(ratesThrough(via, product, Speed::High), rate)) {
        throw UsageError(name + " runs at " + std::to_string(rate) +
                         " Hz only on a high-speed port; at full speed it takes " + describeRates(rates) + ' ' + road);
    }
    throw UsageError(name + " cannot run at " + std::to_string(rate) + " Hz " + road + " at " + speedName(speed) +
                     "; it takes " + describeRates(rates) + " there");
}

}  // namespace sim
