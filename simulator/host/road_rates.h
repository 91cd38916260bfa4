// The rates that each road offers an application, and those of them that a product can run at. Both ./run's refusals
// and its list of products are made from these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/devices/product.h"
#include "simulator/host/options.h"

namespace sim {

// Ascending. Empty if the product does not work at that speed, or that road has no format of it.
std::vector<uint32_t> ratesThrough(Options::Via via, const Product& product, Speed speed);

// "44.1, 48 and 96 kHz"
std::string describeRates(const std::vector<uint32_t>& rates);

// Throws a Failure, which says why and what the product takes instead, unless the road can run the product at the rate
// on a port of that speed.
void requireRate(Options::Via via, const Product& product, Speed speed, uint32_t rate);

}  // namespace sim
