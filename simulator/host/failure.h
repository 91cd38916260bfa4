// What ends a run early. Its text is the one line that the user sees.
#pragma once

#include <stdexcept>

namespace sim {

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line that cannot be run as it stands. Like any program's usage error, it ends the run with status 2.
class UsageError : public Failure {
public:
    using Failure::Failure;
};

}  // namespace sim
