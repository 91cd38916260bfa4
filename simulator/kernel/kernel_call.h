// The two borders between drivers and the simulator.
//
// To offer drivers a function, of ntoskrnl.exe or of any other module, define it anywhere in the simulator with C
// linkage and open it with a KernelCall. Both loaders find it by its name.
#pragma once

#include <source_location>

#include "platform/kernel.h"

namespace sim {

// A call from a driver. It is a violation above the given IRQL, and other threads may run as it begins and as it ends.
// The simulator's own code between two kernel calls is never interrupted.
class KernelCall {
public:
    explicit KernelCall(KIRQL highest = HIGH_LEVEL, std::source_location call = std::source_location::current());
    KernelCall(const KernelCall&) = delete;
    KernelCall& operator=(const KernelCall&) = delete;
    ~KernelCall() noexcept(false);

private:
    bool mWasInDriver;
};

// A call to a routine that a driver gave us. If it lies in a driver's image, its time counts as the driver's. On a
// machine of several processors, other threads may run as it begins and as it ends.
class DriverCall {
public:
    template <typename Routine>
    explicit DriverCall(Routine* routine) : DriverCall(reinterpret_cast<const void*>(routine)) {}
    explicit DriverCall(const void* routine);
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;
    ~DriverCall() noexcept(false);

private:
    static void offerSwitchOnSeveralProcessors();

    bool mWasInDriver;
};

// No other thread runs in this scope, whatever kernel calls it makes, unless it has to wait.
class Uninterrupted {
public:
    Uninterrupted();
    Uninterrupted(const Uninterrupted&) = delete;
    Uninterrupted& operator=(const Uninterrupted&) = delete;
    ~Uninterrupted();
};

}  // namespace sim
