// ./run --panel
#pragma once

#include "simulator/host/options.h"

namespace sim {

// Shows the control panel for the chosen device until the user closes it. Throws a Failure if it does not open.
void runPanel(const Options& options);

}  // namespace sim
