// A simulated machine inside a real Win32 process, with the shipped USB driver installed and the shipped ASIO driver
// registered. The DLL's calls that would reach a device, its clocks and its Sleep reach this machine instead, and the
// kernel's registry is the process's HKEY_LOCAL_MACHINE.
//
// The clock moves only while somebody waits for it, and stands still while a client that the driver has woken is at
// work. There is one such machine at a time, and any thread may call it.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "simulator/kernel/clock.h"

namespace sim {

class Gateway;

class Win32Machine {
public:
    Win32Machine();
    Win32Machine(const Win32Machine&) = delete;
    Win32Machine& operator=(const Win32Machine&) = delete;
    // Shuts down if that is still to do, and keeps quiet about violations.
    ~Win32Machine();

    // Runs the job on a simulated thread, where all of sim::machine() is at hand, and waits for it. Both throw what the
    // job throws, or the Violation if the machine has halted.
    void run(const std::function<void()>& job);
    void sleep(Duration duration);
    Time now() const;

    // From now on the clock moves whether anybody waits or not, but no faster than real time.
    void keepRealTime();

    // Closes the process's handles, removes the devices and unloads the drivers. Throws a Violation if a rule has been
    // broken or something is left.
    void shutDown();

private:
    void stopKernel();

    std::shared_ptr<Gateway> mGateway;
    std::thread mKernelThread;
};

}  // namespace sim
