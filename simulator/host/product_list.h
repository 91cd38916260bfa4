// ./run --list: what each simulated product offers through the package.
#pragma once

#include <string>

namespace sim {

// A heading, then one line for each product: the speeds at which the package streams with it, and the channels and
// rates that ./run can reach at the best of them.
std::string listProducts();

}  // namespace sim
