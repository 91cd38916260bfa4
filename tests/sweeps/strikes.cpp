#include "tests/sweeps/strikes.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <sstream>
#include <utility>

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kMostStrikes = 5;
constexpr std::array kRates = {44100U, 48000U, 88200U, 96000U};
constexpr std::array kKindNames = {"removal", "sleep", "the host's exit", "a format change"};
constexpr std::array kStepNames = {"the plugging", "the start", "the change", "the unplugging"};

constexpr uint64_t kTransfersPerStep = 14;

// Sleep ends with the work thread's cycling of the port, for which nobody can wait.
constexpr sim::Duration kTimeToReappear = 20ms;

}  // namespace

Strikes::Strikes(Scenario& scenario) : mScenario(scenario), mMachine(scenario.machine()) {
    for (uint64_t left = 1 + mMachine.random(kMostStrikes); left > 0; --left) {
        mPlan.push_back(planStrike());
    }
    mScenario.device().faults().tamperWithControl = [this](auto&&...) { countTransfer(); };
}

Strikes::~Strikes() {
    mScenario.device().faults().tamperWithControl = nullptr;
}

Scenario::Harm Strikes::harm() {
    return {.begin = [this](Scenario::Step step) { begin(step); }, .finish = [this] { finish(); }};
}

std::string Strikes::describe() const {
    std::ostringstream text;
    for (const auto& [kind, step, transfers, delay] : mPlan) {
        text << kKindNames.at(static_cast<size_t>(kind)) << ' ' << transfers << " transfers and " << delay / 1us
             << " us into " << kStepNames.at(static_cast<size_t>(step)) << "; ";
    }
    return text.str();
}

// Races are lost within microseconds, and the driver's waits last up to hundreds of milliseconds, so the scale is drawn
// first.
sim::Duration Strikes::someTime() {
    constexpr std::array<sim::Duration, 7> kScales = {1us, 200us, 2ms, 10ms, 60ms, 130ms, 400ms};
    return 1us * mMachine.random(kScales.at(mMachine.random(kScales.size())) / 1us);
}

// What the driver does between two control transfers takes no time on this machine, so only a strike that wakes with
// the first of them can come in between.
Strikes::Strike Strikes::planStrike() {
    const auto kind = static_cast<Kind>(mMachine.random(kKindNames.size()));
    if (!mPlan.empty() && mMachine.random(4) != 0) {
        const Strike& last = mPlan.back();
        return {kind, last.step, last.transfers, last.delay + someTime()};
    }
    const auto step = static_cast<Scenario::Step>(mMachine.random(kStepNames.size()));
    if (mMachine.random(2) == 0) {
        return {kind, step, 1 + mMachine.random(kTransfersPerStep), 0us};
    }
    return {kind, step, 0, someTime()};
}

void Strikes::begin(Scenario::Step step) {
    std::ranges::copy_if(mPlan, std::back_inserter(mWaiting), [=](const Strike& other) { return other.step == step; });
    launchWhatIsDue();
}

void Strikes::countTransfer() {
    for (Strike& waiting : mWaiting) {
        --waiting.transfers;
    }
    launchWhatIsDue();
}

void Strikes::launchWhatIsDue() {
    std::erase_if(mWaiting, [this](const Strike& waiting) {
        if (waiting.transfers == 0) {
            mThreads.push_back(&mMachine.spawn("strike", [this, waiting] {
                mMachine.sleep(waiting.delay);
                strike(waiting.kind);
            }));
        }
        return waiting.transfers == 0;
    });
}

// A step may have had fewer transfers than a strike was to wait for.
void Strikes::finish() {
    while (!mWaiting.empty()) {
        countTransfer();
    }
    for (sim::Thread* thread : std::exchange(mThreads, {})) {
        mMachine.join(*thread);
    }
}

void Strikes::strike(Kind kind) {
    switch (kind) {
    case Kind::Removal:
        return pullOut();
    case Kind::Sleep:
        return sleepAndWake();
    case Kind::HostExit:
        return mScenario.killHost();
    case Kind::FormatChange:
        return mScenario.changeRateFromAnotherProcess(kRates.at(mMachine.random(kRates.size())));
    }
}

// A loose plug is back while the applications still hold the device that it was.
void Strikes::pullOut() {
    sim::UsbPort& port = mScenario.device().port();
    port.unplug();
    if (mMachine.random(2) == 0) {
        mMachine.sleep(someTime());
        if (!port.isPlugged()) {
            port.plug();
        }
    }
}

void Strikes::sleepAndWake() {
    mMachine.sleepUntil([this] { return !mIsAsleep; }, sim::kForever);
    mIsAsleep = true;
    mMachine.plugAndPlay().sleep();
    mMachine.sleep(someTime());
    mMachine.plugAndPlay().wake();
    mIsAsleep = false;
    mMachine.sleep(kTimeToReappear);
}

}  // namespace test
