// ./run --list: what each simulated product offers through the package.
#pragma once

#include <string>

namespace sim {

// A heading, then one line for each product and port speed at which the package streams with it: the most channels that
// stream each way there, and the rates that ./run can reach through each road.
std::string listProducts();

}  // namespace sim
