// What happens when a rule of the kernel is broken: the machine halts, as Windows would, and the thread that made the
// machine throws a Violation from whatever call it is in. A halted machine runs nothing more and is safe to destroy.
#pragma once

#include <stdexcept>
#include <string>

namespace sim {

// Its text tells the rule, the seed that repeats the run, where it happened and the end of the debug log.
class Violation : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void violation(std::string rule);

inline void require(bool holds, const char* rule) {
    if (!holds) {
        violation(rule);
    }
}

// Takes the violations that cannot be thrown because a destructor met them. The default prints the text and aborts.
void setViolationReporter(void (*reporter)(const Violation&));
void report(const Violation& found);

}  // namespace sim
