// Structured exception handling for kernel code. `__try` lives in one file of its own, because the C++ library takes
// the word for a macro and because the native build, where the simulator stands in for it, has no such thing.
#pragma once

#include "platform/kernel.h"

extern "C" NTSTATUS callGuarded(void (*body)(void*), void* context);

// Runs `body` and answers STATUS_SUCCESS, or the code of the exception that cut it short. No destructor runs when that
// happens, so the body must own nothing.
//
//     const NTSTATUS status = guarded([&] { MmProbeAndLockPages(mdl, UserMode, IoModifyAccess); });
template <typename Body>
NTSTATUS guarded(Body body) {
    return callGuarded([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}
