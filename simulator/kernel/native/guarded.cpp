// Structured exceptions for the native build. The only one that the drivers meet is the access violation.
#include "platform/guarded.h"

#include <csetjmp>
#include <csignal>

#include "simulator/kernel/machine.h"

namespace sim {

struct FaultHandler {
    sigjmp_buf resume;
};

namespace {

struct sigaction previousAction;

void onFault(int signal, siginfo_t* info, void* context) {
    // A jump out is possible only while callGuarded is active on the current thread; every other
    // fault goes to the previous action.
    if (hasMachine() && !machine().isHalted() && machine().currentThread().faultHandler != nullptr) {
        siglongjmp(machine().currentThread().faultHandler->resume, 1);
    }
    if ((previousAction.sa_flags & SA_SIGINFO) != 0) {
        previousAction.sa_sigaction(signal, info, context);
    } else {
        // With the old action back in place, returning runs the faulting instruction again, and
        // the second fault goes to that action.
        sigaction(signal, &previousAction, nullptr);
    }
}

bool catchFaults() {
    struct sigaction action = {};
    action.sa_sigaction = onFault;
    // The handler is left by a jump, and SA_NODEFER keeps SIGSEGV unblocked meanwhile, so
    // sigsetjmp need not save the signal mask.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    return sigaction(SIGSEGV, &action, &previousAction) == 0;
}

}  // namespace
}  // namespace sim

NTSTATUS callGuarded(void (*body)(void*), void* context) {
    // Once only: a second call would record onFault itself as the previous action.
    [[maybe_unused]] static const bool catching = sim::catchFaults();
    sim::Thread& thread = sim::machine().currentThread();
    // Calls can nest. A fault resumes the innermost one, which puts the outer handler back on
    // either way out.
    sim::FaultHandler* const outer = thread.faultHandler;
    sim::FaultHandler handler;
    if (sigsetjmp(handler.resume, 0) != 0) {
        thread.faultHandler = outer;
        return STATUS_ACCESS_VIOLATION;
    }
    thread.faultHandler = &handler;
    body(context);
    thread.faultHandler = outer;
    return STATUS_SUCCESS;
}
