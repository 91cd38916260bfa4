// Prepares a rig as the command line asks.
#pragma once

#include "simulator/host/options.h"
#include "simulator/host/rig.h"

namespace sim {

// The port's speed that the command line asks for, or the best at which the product works.
Speed speedOf(const Options& options);

// With a rate, the digital input gets a signal at that rate, as it would from a cable from the digital output. Throws a
// UsageError if the device lacks the speed, and a Failure if it does not start. A product that the driver starts only
// to say that it needs a faster port is plugged in all the same.
AudioDevice& plugChosenDevice(Rig& rig, const Options& options, std::optional<uint32_t> digitalRate = {});

}  // namespace sim
