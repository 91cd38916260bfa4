// A day in the life of one device: it is plugged in, streams for a host, system sound and MIDI at once, has its format
// changed and is unplugged, and the drivers are unloaded.
//
// A sweep does it harm on the way. Twice the scenario stops to judge: whatever the applications have not been told is
// broken must work, and whatever they have been told is broken must work again when they start over. The machine adds
// its own verdict on crashes, hangs, leaks and the kernel's rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/studio.h"

namespace test {

class Scenario {
public:
    enum class Step : uint8_t { Plug, Start, ChangeFormat, Unplug };

    // What a sweep does to the scenario.
    struct Harm {
        // Runs as each step begins.
        std::function<void(Step)> begin = [](Step) {};
        // Waits until what has begun is over.
        std::function<void()> finish = [] {};
        // Whether it may leave the device unusable until it is plugged in again, which the driver must then say.
        bool mayDisableDevice = false;
    };

    Scenario(sim::UsbId id, const sim::MachineOptions& options);

    sim::Machine& machine() { return mBench.machine(); }
    std::string seedLine() const { return mBench.seedLine(); }
    BenchDevice& device() { return mDevice; }

    // Answers what went wrong, or nothing.
    std::string run(const Harm& harm);
    // The errors that the applications were told of, a line each.
    const std::string& errors() const { return mErrors; }

    // For other threads, at any moment of a run.
    void killHost();
    void changeRateFromAnotherProcess(uint32_t rate);

private:
    void play(const Harm& harm);
    void startApplications();
    void closeApplications();
    void changeFormat();
    void judge(const Harm& harm);
    bool works();
    void lookAfterHost();
    std::string reportedError();
    [[noreturn]] void fail(const std::string& what);

    Bench mBench;
    BenchDevice& mDevice;
    Studio mStudio;

    // What the applications ask for, the device that they have opened, and what they were refused there.
    uint32_t mRate;
    const sim::DeviceNode* mOpened = nullptr;
    std::string mRefusal;
    bool mHostWasKilled = false;
    std::string mErrors;
};

}  // namespace test
