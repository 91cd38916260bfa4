// The scenario on one device of each family, again and again with another harm. LONG_TESTS=1 runs every case, and
// otherwise a few are taken at even distances, except where the whole sweep takes no longer than a short run may.
// SWEEP_CASE=n repeats the one that a failure names.
#include <gtest/gtest.h>
#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "tests/support/environment_variable.h"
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

// The one case that SWEEP_CASE names, if any.
std::optional<size_t> caseToRepeat() {
    const char* const only = std::getenv("SWEEP_CASE");
    return only != nullptr ? std::optional<size_t>(std::strtoull(only, nullptr, 0)) : std::nullopt;
}

// Each case has a schedule of its own, on a machine whose timers strike in the middle of the drivers' work. A sweep
// gives its cases SIM_SEED plus their number. The seed that a failure prints is the case's own, so that seed beside
// SWEEP_CASE repeats that case; SWEEP_CASE alone repeats it as a sweep from the usual seed met it.
sim::MachineOptions machineForCase(size_t number) {
    const bool seedIsTheCases = caseToRepeat() && std::getenv("SIM_SEED") != nullptr;
    return {.seed = sim::defaultSeed() + (seedIsTheCases ? 0 : number), .jitter = 50us * (number % 5)};
}

std::string describeFailure(size_t number, const std::string& harm, const std::string& wrong) {
    return "SWEEP_CASE=" + std::to_string(number) + ", " + harm + ": " + wrong;
}

class SweepLong : public testing::TestWithParam<std::tuple<Family, size_t>> {
protected:
    static std::unique_ptr<Scenario> makeScenario(size_t number) {
        return std::make_unique<Scenario>(std::get<Family>(GetParam()).id, machineForCase(number));
    }

    // Runs this shard's cases until one answers that it lies beyond the last. Cases count from 0.
    void sweep(size_t shortStride, const std::function<bool(size_t)>& runCase) {
        __sanitizer_set_death_callback([] { std::cerr << "This was SWEEP_CASE=" << gCase << '\n'; });
        if (const std::optional<size_t> only = caseToRepeat()) {
            runCase(gCase = *only);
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
            ADD_FAILURE() << describeFailure(gCase, describeHarm(), wrong);
        }
    }

private:
    size_t mFailures = 0;
    size_t mCasesWithErrors = 0;
};

// The drivers' allocations come in the same order only on the same schedule, so all cases share one.
TEST_P(SweepLong, EachAllocationFails) {
    sweep(101, [&](size_t number) {
        const auto scenario = makeScenario(0);
        scenario->machine().failAllocation(number + 1);
        run(*scenario, {.mayDisableDevice = true}, [] { return "a failed allocation"; });
        return scenario->machine().hasFailedAllocation();
    });
}

TEST_P(SweepLong, EachControlTransferStallsOrTimesOut) {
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

TEST_P(SweepLong, StrikesComeAtRandomMoments) {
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

INSTANTIATE_TEST_SUITE_P(Families, SweepLong,
                         testing::Combine(testing::ValuesIn(kFamilies), testing::Range<size_t>(0, kShards)),
                         [](const auto& row) {
                             return std::get<Family>(row.param).name + std::to_string(std::get<size_t>(row.param));
                         });

// A case of the strikes' sweep on a device that spoils its input from some moment on, without a word: the scenario
// fails on it as it would on a driver that corrupts samples. Only the first line of a failure, since the drivers' log
// below it holds addresses.
struct SpoiledCase {
    std::string failure;
    std::string seedLine;
};

SpoiledCase runSpoiledCase(size_t number) {
    constexpr uint64_t kPacketsBeforeTheSpoiling = 3000;
    Scenario scenario(sim::kAnyDuplexProduct, machineForCase(number));
    Strikes strikes(scenario);
    // The device's packets still travel as the scenario ends.
    scenario.device().faults().tamperWithPacket = [spoiledAfter = scenario.machine().random(kPacketsBeforeTheSpoiling),
                                                   packets = uint64_t{0}](uint8_t endpoint, sim::Handshake&,
                                                                          sim::Bytes& packet) mutable {
        if (endpoint == sim::kCaptureEndpoint && !packet.empty() && ++packets > spoiledAfter) {
            packet.front() ^= 1;
        }
    };
    const std::string wrong = scenario.run(strikes.harm());
    const std::string failure = wrong.empty() ? "" : describeFailure(number, strikes.describe(), wrong);
    return {failure.substr(0, failure.find('\n')), scenario.seedLine()};
}

// A user who meets a failure in a sweep that began at another seed repeats it from what it printed, and nothing else.
TEST(RepeatedCase, WhatAFailurePrintsRepeatsItExactly) {
    constexpr size_t kCase = 7;
    SpoiledCase swept;
    {
        const EnvironmentVariable sweepFrom("SIM_SEED", "20");
        const EnvironmentVariable noCase("SWEEP_CASE", std::nullopt);
        swept = runSpoiledCase(kCase);
    }
    ASSERT_FALSE(swept.failure.empty());

    std::smatch seed;
    std::smatch number;
    ASSERT_TRUE(std::regex_search(swept.seedLine, seed, std::regex("SIM_SEED=([0-9]+)")));
    ASSERT_TRUE(std::regex_search(swept.failure, number, std::regex("^SWEEP_CASE=([0-9]+)")));
    const EnvironmentVariable repeatSeed("SIM_SEED", seed[1].str());
    const EnvironmentVariable repeatCase("SWEEP_CASE", number[1].str());
    const SpoiledCase repeated = runSpoiledCase(caseToRepeat().value());
    EXPECT_EQ(repeated.failure, swept.failure);
    EXPECT_EQ(repeated.seedLine, swept.seedLine);
}

}  // namespace
}  // namespace test
