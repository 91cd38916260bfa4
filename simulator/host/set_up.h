// Prepares a rig as the command line asks.
#pragma once

#include "simulator/host/options.h"
#include "simulator/host/rig.h"

namespace sim {

// Throws a Failure if the device lacks the speed or does not start.
AudioDevice& plugChosenDevice(Rig& rig, const Options& options);

}  // namespace sim
