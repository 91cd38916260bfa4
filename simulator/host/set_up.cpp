#include "simulator/host/set_up.h"

#include "simulator/host/failure.h"

namespace sim {

AudioDevice& plugChosenDevice(Rig& rig, const Options& options) {
    const Product& product = *options.product;
    const Speed speed = options.speed.value_or(product.bestSpeed());
    const std::string atSpeed = speed == Speed::High ? " at high speed" : " at full speed";
    if (!product.runsAt(speed)) {
        throw Failure(toString(product.id) + " does not run" + atSpeed);
    }
    if (options.mode) {
        rig.storeParameter("PerformanceMode", *options.mode);
    }
    AudioDevice& device = rig.add(product, speed);
    if (!rig.plug(device)) {
        throw Failure("the driver does not start " + toString(product.id) + atSpeed);
    }
    return device;
}

}  // namespace sim
