/*
 * Builds the table of products as one text, with high speed before full and a row only where the
 * product works at that speed. The figures come from formatsThrough and ratesThrough, the same
 * source by which requireRate judges a run, so the table and the refusals agree.
 */
#include "simulator/host/product_list.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "simulator/host/road_rates.h"

namespace sim {
namespace {

// ranges::max must not be given an empty list, so a direction without formats counts as 0
// channels.
uint32_t mostChannels(const std::vector<Format>& formats) {
    return formats.empty() ? 0 : std::ranges::max(formats, {}, &Format::channels).channels;
}

// describeRates would make a bare " kHz" of an empty list.
std::string ratesOrNone(const std::vector<uint32_t>& rates) {
    return rates.empty() ? "none" : describeRates(rates);
}

// The counts are of a free type so that the heading can pass words where the rows pass numbers. A
// width holds for one item only, hence one before each; the last column has none and so leaves no
// trailing blanks.
void printRow(std::ostream& out, std::string_view id, std::string_view family, std::string_view speed,
              const auto& inputs, const auto& outputs, std::string_view asioRates, std::string_view systemRates) {
    constexpr int kIdWidth = 11;
    constexpr int kFamilyWidth = 22;
    constexpr int kSpeedWidth = 6;
    constexpr int kCountWidth = 4;
    constexpr int kRatesWidth = 42;
    out << std::left << std::setw(kIdWidth) << id << std::setw(kFamilyWidth) << family << std::setw(kSpeedWidth)
        << speed << std::right << std::setw(kCountWidth) << inputs << std::setw(kCountWidth) << outputs << "  "
        << std::left << std::setw(kRatesWidth) << asioRates << systemRates << '\n';
}

}  // namespace

std::string listProducts() {
    std::ostringstream out;
    printRow(out, "device", "family", "speed", "in", "out", "rates through ASIO", "as system sound");
    for (const Product& product : allProducts()) {
        for (const Speed speed : {Speed::High, Speed::Full}) {
            if (!product.worksAt(speed)) {
                continue;
            }
            const Formats asio = formatsThrough(Options::Via::Asio, product, speed);
            const Formats system = formatsThrough(Options::Via::Wdm, product, speed);
            // Each count is the larger of the two roads', so a device that the system cannot use
            // still shows its ASIO channels.
            printRow(out, toString(product.id), toString(product.family), speed == Speed::High ? "high" : "full",
                     std::max(mostChannels(asio.capture), mostChannels(system.capture)),
                     std::max(mostChannels(asio.playback), mostChannels(system.playback)),
                     ratesOrNone(ratesThrough(Options::Via::Asio, product, speed)),
                     ratesOrNone(ratesThrough(Options::Via::Wdm, product, speed)));
        }
    }
    return out.str();
}

}  // namespace sim
