// Streams through the whole package to a simulated device and back, and prints what came of it.
#pragma once

#include "simulator/host/options.h"

namespace sim {

// True if no sample was wrong. Throws a Failure if the run cannot be made.
bool runStream(Options options);

}  // namespace sim
