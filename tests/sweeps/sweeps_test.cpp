// The scenario on one device of each family, again and again with another harm. LONG_TESTS=1 runs every case, and
// otherwise a few are taken at even distances, except where the whole sweep takes no longer than a short run may.
// SWEEP_CASE=n repeats the one that a failure names.
#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>

#include "tests/sweeps/scenario.h"
#include "tests/sweeps/strikes.h"

// Memory that is used again soon costs no page faults. This much still holds all that one machine frees.
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
    return "quarantine_size_mb=32";
}

namespace test {
namespace {

using namespace std::chrono_literals;

struct Family {
    const char* name;
    sim::UsbId id;
};

// A device without inputs is a family of its own to the driver, which then streams without its real-time thread.
constexpr Family kFamilies[] = {
    {"AudioClass", sim::kClassMidi},          {"PlaybackOnly", sim::kClassPlaybackOnly},
    {"VendorDuplex", sim::kAnyDuplexProduct}, {"IsochronousProtocol", sim::kAnyIsocProduct},
    {"BulkProtocol", sim::kAnyBulkProduct},
};

// Each sweep is so many tests, which can run side by side.
constexpr size_t kShards = 3;
constexpr size_t kSchedulesPerFamily = 2000;
constexpr size_t kMostFailures = 3;

size_t gCase = 0;

class LongSweep : public testing::TestWithParam<std::tuple<Family, size_t>> {
protected:
    // Each case has a schedule of its own, on a machine whose timers strike in the middle of the drivers' work.
    static std::unique_ptr<Scenario> makeScenario(size_t number) {
        const sim::Duration jitter = 50us * (number % 5);
        return std::make_unique<Scenario>(std::get<Family>(GetParam()).id,
                                          sim::MachineOptions{.seed = sim::defaultSeed() + number, .jitter = jitter});
    }

    // Runs this shard's cases until one answers that it lies beyond the last. Cases count from 0.
    void sweep(size_t shortStride, const std::function<bool(size_t)>& runCase) {
        __sanitizer_set_death_callback([] { std::cerr << "This was SWEEP_CASE=" << gCase << '\n'; });
        if (const char* const only = std::getenv("SWEEP_CASE")) {
            runCase(gCase = std::strtoull(only, nullptr, 0));
            return;
        }
        const size_t stride = std::getenv("LONG_TESTS") != nullptr ? 1 : shortStride;
        size_t cases = 0;
        gCase = std::get<size_t>(GetParam()) * stride;
        for (; mFailures < kMostFailures && runCase(gCase); gCase += kShards * stride) {
            ++cases;
        }
        std::cout << cases << " cases, " << mCasesWithErrors << " with an error status\n";
    }

    void run(Scenario& scenario, const Scenario::Harm& harm, const std::function<std::string()>& describeHarm) {
        const std::string wrong = scenario.run(harm);
        mCasesWithErrors += scenario.errors().empty() ? 0 : 1;
        if (!wrong.empty()) {
            ++mFailures;
            ADD_FAILURE() << "SWEEP_CASE=" << gCase << ", " << describeHarm() << ": " << wrong;
        }
    }

private:
    size_t mFailures = 0;
    size_t mCasesWithErrors = 0;
};

// The drivers' allocations come in the same order only on the same schedule, so all cases share one.
TEST_P(LongSweep, EachAllocationFails) {
    sweep(101, [&](size_t number) {
        const auto scenario = makeScenario(0);
        scenario->machine().failAllocation(number + 1);
        run(*scenario, {.mayDisableDevice = true}, [] { return "a failed allocation"; });
        return scenario->machine().hasFailedAllocation();
    });
}

TEST_P(LongSweep, EachControlTransferStallsOrTimesOut) {
    struct Fault {
        const char* name;
        sim::Handshake handshake;
        uint32_t transfers;
    };
    constexpr uint32_t kEveryAttempt = 6;
    static constexpr Fault kFaults[] = {{"a stall", sim::Handshake::Stall, 1},
                                        {"a time-out", sim::Handshake::Nak, 1},
                                        {"a time-out of every attempt", sim::Handshake::Nak, kEveryAttempt}};
    // A few seconds a shard: every transfer is struck in every run.
    sweep(1, [&](size_t number) {
        const Fault& fault = kFaults[number % std::size(kFaults)];
        const size_t transfer = number / std::size(kFaults);
        const auto scenario = makeScenario(0);
        scenario->device().faults().failControl(transfer, fault.handshake, fault.transfers);
        const std::vector<sim::ControlRequest>& log = scenario->device().controlLog();
        run(*scenario, {.mayDisableDevice = true},
            [&] { return transfer < log.size() ? fault.name + (" at " + testing::PrintToString(log[transfer])) : ""; });
        return transfer < log.size();
    });
}

TEST_P(LongSweep, StrikesComeAtRandomMoments) {
    sweep(251, [&](size_t number) {
        if (number >= kSchedulesPerFamily) {
            return false;
        }
        const auto scenario = makeScenario(number);
        Strikes strikes(*scenario);
        run(*scenario, strikes.harm(), [&] { return strikes.describe(); });
        return true;
    });
}

INSTANTIATE_TEST_SUITE_P(Families, LongSweep,
                         testing::Combine(testing::ValuesIn(kFamilies), testing::Range<size_t>(0, kShards)),
                         [](const auto& row) {
                             return std::get<Family>(row.param).name + std::to_string(std::get<size_t>(row.param));
                         });

}  // namespace
}  // namespace test
