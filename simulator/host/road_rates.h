// What each road offers an application of a product: its formats as the drivers narrow them, and their rates. Both
// ./run's refusals and its list of products are made from these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/devices/product.h"
#include "simulator/host/options.h"

namespace sim {

// None if the package does not stream with the product at that speed.
Formats formatsThrough(Options::Via via, const Product& product, Speed speed);

// Ascending. Empty if the product does not work at that speed, or that road has no format of it.
std::vector<uint32_t> ratesThrough(Options::Via via, const Product& product, Speed speed);

// "44.1, 48 and 96 kHz"
std::string describeRates(const std::vector<uint32_t>& rates);

// These throw a UsageError that says why and what to ask for instead: unless the product enumerates on a port of that
// speed; unless the package also streams with it there; and unless the road can run the product at the rate there.
void requirePort(const Product& product, Speed speed);
void requireSpeed(const Product& product, Speed speed);
void requireRate(Options::Via via, const Product& product, Speed speed, uint32_t rate);

}  // namespace sim
