// What may happen to a device at any moment: it is pulled out, the system sleeps, the host dies, another process
// changes the format. The machine's seed plans a few of these for one run, each on a thread of its own, and most of
// them so close together that they overlap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sweeps/scenario.h"

namespace test {

class Strikes {
public:
    explicit Strikes(Scenario& scenario);
    Strikes(const Strikes&) = delete;
    Strikes& operator=(const Strikes&) = delete;
    ~Strikes();

    Scenario::Harm harm();
    std::string describe() const;

private:
    enum class Kind : uint8_t { Removal, Sleep, HostExit, FormatChange };

    struct Strike {
        Kind kind;
        Scenario::Step step;
        // It lets so many of the step's control transfers pass, and then so much time.
        size_t transfers;
        sim::Duration delay;
    };

    sim::Duration someTime();
    Strike planStrike();
    void begin(Scenario::Step step);
    void countTransfer();
    void launchWhatIsDue();
    void finish();
    void strike(Kind kind);
    void pullOut();
    void sleepAndWake();

    Scenario& mScenario;
    sim::Machine& mMachine;
    std::vector<Strike> mPlan;
    // Those of the steps that have begun, with the transfers that they still wait for.
    std::vector<Strike> mWaiting;
    std::vector<sim::Thread*> mThreads;
    bool mIsAsleep = false;
};

}  // namespace test
