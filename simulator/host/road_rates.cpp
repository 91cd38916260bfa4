#include "simulator/host/road_rates.h"

#include <algorithm>
#include <sstream>

#include "simulator/host/failure.h"

namespace sim {
namespace {

// An ASIO host may ask for any rate, but the driver knows only these.
constexpr uint32_t kAsioRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

// The adapter describes only these to the system, and only with up to 24 bits.
constexpr uint32_t kSystemSoundRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr uint32_t kSystemSoundBits = 24;

bool offers(const std::vector<Format>& formats, uint32_t rate, uint32_t mostBits) {
    return std::ranges::any_of(formats,
                               [&](const Format& format) { return format.bits <= mostBits && format.offers(rate); });
}

std::string roadName(Options::Via via) {
    return via == Options::Via::Asio ? "through ASIO" : "as system sound";
}

}  // namespace

std::vector<uint32_t> ratesThrough(Options::Via via, const Product& product, Speed speed) {
    if (!product.worksAt(speed)) {
        return {};
    }
    const Formats formats = product.formatsAt(speed);
    const bool isAsio = via == Options::Via::Asio;
    const uint32_t mostBits = isAsio ? UINT32_MAX : kSystemSoundBits;
    std::vector<uint32_t> rates;
    for (const uint32_t rate :
         isAsio ? std::span<const uint32_t>(kAsioRates) : std::span<const uint32_t>(kSystemSoundRates)) {
        if (offers(formats.playback, rate, mostBits) || offers(formats.capture, rate, mostBits)) {
            rates.push_back(rate);
        }
    }
    return rates;
}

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

void requireRate(Options::Via via, const Product& product, Speed speed, uint32_t rate) {
    const std::vector<uint32_t> rates = ratesThrough(via, product, speed);
    if (std::ranges::binary_search(rates, rate)) {
        return;
    }
    const std::string name = toString(product.id);
    const std::string road = roadName(via);
    if (rates.empty()) {
        throw Failure(name + " has no format " + road + (speed == Speed::Full ? " at full speed" : ""));
    }
    if (speed == Speed::Full && std::ranges::binary_search(ratesThrough(via, product, Speed::High), rate)) {
        throw Failure(name + " runs at " + std::to_string(rate) +
                      " Hz only on a high-speed port; at full speed it takes " + describeRates(rates) + ' ' + road);
    }
    throw Failure(name + " cannot run at " + std::to_string(rate) + " Hz " + road + "; it takes " +
                  describeRates(rates) + " there");
}

}  // namespace sim
