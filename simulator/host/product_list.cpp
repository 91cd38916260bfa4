#include "simulator/host/product_list.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "simulator/host/road_rates.h"

namespace sim {
namespace {

uint32_t mostChannels(const std::vector<Format>& formats) {
    return formats.empty() ? 0 : std::ranges::max(formats, {}, &Format::channels).channels;
}

std::string workingSpeeds(const Product& product) {
    const bool full = product.worksAt(Speed::Full);
    const bool high = product.worksAt(Speed::High);
    if (full && high) {
        return "full, high";
    }
    return full ? "full" : "high";
}

std::string ratesOrNone(const std::vector<uint32_t>& rates) {
    return rates.empty() ? "none" : describeRates(rates);
}

void printRow(std::ostream& out, std::string_view id, std::string_view family, std::string_view speeds,
              const auto& inputs, const auto& outputs, std::string_view asioRates, std::string_view systemRates) {
    constexpr int kIdWidth = 11;
    constexpr int kFamilyWidth = 22;
    constexpr int kSpeedsWidth = 11;
    constexpr int kCountWidth = 4;
    constexpr int kRatesWidth = 42;
    out << std::left << std::setw(kIdWidth) << id << std::setw(kFamilyWidth) << family << std::setw(kSpeedsWidth)
        << speeds << std::right << std::setw(kCountWidth) << inputs << std::setw(kCountWidth) << outputs << "  "
        << std::left << std::setw(kRatesWidth) << asioRates << systemRates << '\n';
}

}  // namespace

std::string listProducts() {
    std::ostringstream out;
    printRow(out, "device", "family", "speeds", "in", "out", "rates through ASIO", "as system sound");
    for (const Product& product : allProducts()) {
        const Speed best = product.bestSpeed();
        const Formats formats = product.formatsAt(best);
        printRow(out, toString(product.id), toString(product.family), workingSpeeds(product),
                 mostChannels(formats.capture), mostChannels(formats.playback),
                 ratesOrNone(ratesThrough(Options::Via::Asio, product, best)),
                 ratesOrNone(ratesThrough(Options::Via::Wdm, product, best)));
    }
    return out.str();
}

}  // namespace sim
