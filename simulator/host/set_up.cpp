/*
 * Settles the speed and brings the chosen device up on the rig, in an order that matters: the port
 * is checked, the parameter stored, the device added, its digital input given a rate, and the
 * device plugged in last.
 */
#include "simulator/host/set_up.h"

#include <algorithm>

#include "simulator/host/failure.h"
#include "simulator/host/road_rates.h"

namespace sim {
namespace {

// Only the maker's high-speed formats have channels for the digital input, which the driver mutes without a signal.
bool hasDigitalChannelsAt(const Product& product, Speed speed, uint32_t rate) {
    return product.family != Family::AudioClass && product.has(kDigitalInput) && speed == Speed::High &&
           std::ranges::any_of(product.formatsAt(speed).capture,
                               [rate](const Format& format) { return format.offers(rate); });
}

std::string atSpeed(Speed speed) {
    return speed == Speed::High ? " at high speed" : " at full speed";
}

}  // namespace

Speed speedOf(const Options& options) {
    return options.speed.value_or(options.product->bestSpeed());
}

AudioDevice& plugChosenDevice(Rig& rig, const Options& options, std::optional<uint32_t> digitalRate) {
    const Product& product = *options.product;
    const Speed speed = speedOf(options);
    requirePort(product, speed);
    if (options.mode) {
        // Stored before the plug below, so that the driver finds it when it starts.
        rig.storeParameter("PerformanceMode", *options.mode);
    }
    AudioDevice& device = rig.add(product, speed);
    // A rate of 48000 reaches the register only if a high-speed capture format offers 48000.
    // Otherwise the register keeps what it had.
    if (digitalRate && hasDigitalChannelsAt(product, speed, *digitalRate)) {
        device.registers().digitalInputRate = *digitalRate;
    }
    if (!rig.plug(device)) {
        throw Failure("the driver does not start " + toString(product.id) + atSpeed(speed));
    }
    return device;
}

}  // namespace sim
