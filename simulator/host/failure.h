// What ends a run early. Its text is the one line that the user sees.
#pragma once

#include <stdexcept>

namespace sim {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace sim
