// Prepares a rig as the command line asks.
#pragma once

#include "simulator/host/options.h"
#include "simulator/host/rig.h"

namespace sim {

// With a rate, the digital input gets a signal at that rate, as it would from a cable from the digital output. Throws a
// Failure if the device lacks the speed or does not start.
AudioDevice& plugChosenDevice(Rig& rig, const Options& options, std::optional<uint32_t> digitalRate = {});

}  // namespace sim
