/*
 * Marks each crossing between driver and simulator, and lets other threads run there. Both guards
 * save the in-driver flag and put it back at their end, so calls may nest: a driver calls the
 * kernel, which calls a driver. Guards must therefore end in the reverse order of their beginning,
 * as scopes do.
 */
#include "simulator/kernel/kernel_call.h"

#include <exception>
#include <string>

#include "simulator/kernel/scheduler.h"

namespace sim {
namespace {

[[noreturn, gnu::noinline]] void tooHigh(KIRQL irql, KIRQL highest, const std::source_location& call) {
    violation(std::string(call.function_name()) + " is called at IRQL " + std::to_string(irql) +
              ", above its limit of " + std::to_string(highest));
}

}  // namespace

KernelCall::KernelCall(KIRQL highest, std::source_location call) : mWasInDriver(scheduler().setInDriver(false)) {
    Scheduler& threads = scheduler();
    if (threads.current().irql > highest && !threads.isHalted()) {
        tooHigh(threads.current().irql, highest, call);
    }
    threads.offerSwitch();
}

KernelCall::~KernelCall() noexcept(false) {
    Scheduler& threads = scheduler();
    threads.offerSwitch();
    threads.setInDriver(mWasInDriver);
}

DriverCall::DriverCall(const void* routine) : mWasInDriver(false) {
    // Checked before anything is changed: a constructor that throws gets no destructor call, so
    // nothing would be undone.
    require(!machine().drivers().isInUnloadedImage(routine),
            "a routine of a driver is called after its image has gone");
    mWasInDriver = scheduler().setInDriver(machine().drivers().isInImage(routine));
    scheduler().current().driverRoutines.push_back(routine);
    offerSwitchOnSeveralProcessors();
}

DriverCall::~DriverCall() noexcept(false) {
    // While an exception unwinds the stack, a second one that left this destructor would end the
    // program, so no switch is offered then.
    if (std::uncaught_exceptions() == 0) {
        offerSwitchOnSeveralProcessors();
    }
    scheduler().current().driverRoutines.pop_back();
    scheduler().setInDriver(mWasInDriver);
}

// Otherwise a routine that makes no kernel call runs in one piece with the simulator's steps before and after it, and
// nothing can land between them.
void DriverCall::offerSwitchOnSeveralProcessors() {
    if (scheduler().hasSeveralProcessors()) {
        scheduler().offerSwitch();
    }
}

// A counter and not a flag, so that such scopes can nest.
Uninterrupted::Uninterrupted() {
    ++scheduler().current().uninterrupted;
}

Uninterrupted::~Uninterrupted() {
    --scheduler().current().uninterrupted;
}

}  // namespace sim
