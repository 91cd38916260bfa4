// User APCs, which a driver queues to a thread and the thread runs when it waits alertably.
#pragma once

#include <optional>

#include "simulator/kernel/thread.h"

namespace sim {

struct UserApc {
    PKNORMAL_ROUTINE routine = nullptr;
    void* context = nullptr;
    void* argument1 = nullptr;
    void* argument2 = nullptr;
};

// Takes the thread's oldest APC off its queue and runs the kernel routine. What is left to do belongs in user mode.
std::optional<UserApc> takeUserApc(Thread& thread);
// For a thread that ends: discards its APCs and refuses any more.
void runDownApcs(Thread& thread);

}  // namespace sim
