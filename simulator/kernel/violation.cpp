/*
 * Turns a broken rule into a halt of the machine. The rule gains the seed, the time, the thread, a
 * stack trace and the end of the log, and the scheduler takes over from there. Violations that
 * cannot be thrown go instead to a reporter that can be replaced.
 */
#include "simulator/kernel/violation.h"

#include <cstdio>
#include <cstdlib>

#include "simulator/kernel/host.h"
#include "simulator/kernel/scheduler.h"

namespace sim {
namespace {

constexpr size_t kLogLinesShown = 12;

void printAndAbort(const Violation& found) {
    std::fprintf(stderr, "%s\n", found.what());
    std::abort();
}

void (*violationReporter)(const Violation&) = printAndAbort;

std::string describe(const std::string& rule) {
    Machine& halting = machine();
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(halting.now()).count();
    return "The machine halted: " + rule + "\nSIM_SEED=" + std::to_string(halting.options().seed) + ", at " +
           std::to_string(microseconds) + " us, in thread '" + halting.currentThread().name() + "'\n" +
           currentStackTrace() + "The debug log ends with:\n" + halting.debugLog().tail(kLogLinesShown);
}

}  // namespace

void violation(std::string rule) {
    // Comes first because describe needs a machine; without one the bare rule is thrown.
    if (!hasMachine()) {
        throw Violation(rule);
    }
    // This stack may never be unwound, so nothing on it keeps a text.
    rule = describe(rule);
    scheduler().halt(std::move(rule));
}

void setViolationReporter(void (*reporter)(const Violation&)) {
    violationReporter = reporter;
}

void report(const Violation& found) {
    // Returns to its caller if the reporter does, which the default never does.
    violationReporter(found);
}

}  // namespace sim
