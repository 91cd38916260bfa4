// Prepares a rig as the command line asks.
#pragma once

#include "simulator/host/options.h"
#include "simulator/host/rig.h"

namespace sim {

// The port's speed that the command line asks for, or the best at which the product works.
Speed speedOf(const Options& options);

// Throws a Failure that says so if the product enumerates on a port of this speed, but the package does not stream with
// it there.
void requireSpeed(const Product& product, Speed speed);

// With a rate, the digital input gets a signal at that rate, as it would from a cable from the digital output. Throws a
// Failure if the device lacks the speed or does not start. A product that the driver starts only to say that it needs
// a faster port is plugged in all the same.
AudioDevice& plugChosenDevice(Rig& rig, const Options& options, std::optional<uint32_t> digitalRate = {});

}  // namespace sim
