/*
 * Gives the simulator its fibers on top of those of Windows. One constructor turns the calling
 * thread into a fiber, the other creates a fiber that begins in startFiber when it is first
 * switched to. Stack traces are empty here.
 */
#include <new>

#include "platform/win32.h"
#include "simulator/kernel/host.h"

namespace sim {

struct Fiber::State {
    void* fiber = nullptr;
    void (*entry)() = nullptr;
    // Wine chooses the stack, so the fiber finds it when it first runs.
    uintptr_t stackBottom = 0;
    uintptr_t stackTop = 0;
};

namespace {

void startFiber(void* argument) {
    auto* const state = static_cast<Fiber::State*>(argument);
    const auto* const block = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
    MEMORY_BASIC_INFORMATION region = {};
    // StackLimit is only the end of the committed part and moves down as the stack grows. The
    // allocation base is the bottom of the whole reservation.
    VirtualQuery(block->StackLimit, &region, sizeof(region));
    state->stackBottom = reinterpret_cast<uintptr_t>(region.AllocationBase);
    state->stackTop = reinterpret_cast<uintptr_t>(block->StackBase);
    state->entry();
}

}  // namespace

Fiber::Fiber() : mState(std::make_unique<State>(State{ConvertThreadToFiber(nullptr)})) {}

Fiber::Fiber(void (*entry)()) : mState(std::make_unique<State>(State{nullptr, entry})) {
    mState->fiber = CreateFiber(0, startFiber, mState.get());
    if (mState->fiber == nullptr) {
        throw std::bad_alloc();
    }
}

Fiber::~Fiber() {
    // Only a created fiber has an entry. A converted thread is turned back, which acts on
    // whichever thread calls this.
    if (mState->entry != nullptr) {
        DeleteFiber(mState->fiber);
    } else {
        ConvertFiberToThread();
    }
}

void Fiber::switchTo(Fiber& next) {
    SwitchToFiber(next.mState->fiber);
}

bool Fiber::hasOnStack(const void* address) const {
    // One unsigned comparison checks both ends, as an address below the bottom wraps to a huge
    // number. With both bounds still 0, no address matches.
    return reinterpret_cast<uintptr_t>(address) - mState->stackBottom < mState->stackTop - mState->stackBottom;
}

// The native build is the one to debug in.

std::string Fiber::stackTrace() const {
    return "";
}

std::string currentStackTrace() {
    return "";
}

std::string allocationTrace(void* /*block*/) {
    return "";
}

}  // namespace sim
