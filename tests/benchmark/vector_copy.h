// The copy that the figures are measured against: vector loads and stores, one width to a copy, with no help from the C
// library, whose copy differs from one machine and one size to the next.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace test {

using CopyFunction = void (*)(void* destination, const void* source, size_t bytes);

struct VectorCopy {
    std::string name;
    CopyFunction copy;
};

// Those that this processor can run.
std::vector<VectorCopy> vectorCopies();

}  // namespace test
