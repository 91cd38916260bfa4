#include <new>

#include "platform/win32.h"
#include "simulator/kernel/host.h"

namespace sim {

struct Fiber::State {
    void* fiber = nullptr;
    void (*entry)() = nullptr;
};

Fiber::Fiber() : mState(std::make_unique<State>(State{ConvertThreadToFiber(nullptr)})) {}

Fiber::Fiber(void (*entry)()) : mState(std::make_unique<State>(State{nullptr, entry})) {
    mState->fiber = CreateFiber(0, [](void* state) { static_cast<State*>(state)->entry(); }, mState.get());
    if (mState->fiber == nullptr) {
        throw std::bad_alloc();
    }
}

Fiber::~Fiber() {
    if (mState->entry != nullptr) {
        DeleteFiber(mState->fiber);
    } else {
        ConvertFiberToThread();
    }
}

void Fiber::switchTo(Fiber& next) {
    SwitchToFiber(next.mState->fiber);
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
