// Streams on a machine whose completions run on two or three processors, so that one lands while another completion
// routine, or the real-time pass, is in its midst. LONG_TESTS=1 runs many more schedules, and streams longer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/usbdriver/engine/stream_rig.h"

namespace test {
namespace {

using namespace std::chrono_literals;

bool isLongRun() {
    return std::getenv("LONG_TESTS") != nullptr;
}

constexpr uint64_t kBriefSeeds = 8;
constexpr uint64_t kLongSeeds = 1000;

struct Family {
    const char* name;
    sim::UsbId id;
};

// A device without inputs is a family of its own to the driver, which then runs the whole pass in completion routines.
constexpr Family kFamilies[] = {
    {"AudioClass", sim::kClassDuplex},        {"PlaybackOnly", sim::kClassPlaybackOnly},
    {"VendorDuplex", sim::kAnyDuplexProduct}, {"IsochronousProtocol", sim::kAnyIsocProduct},
    {"BulkProtocol", sim::kAnyBulkProduct},
};

class SeveralProcessors : public testing::TestWithParam<Family> {};

// Each seed picks the processors, the mode, the wake and how late the threads run. The machine also holds a thread
// back now and then until the next timer has struck, so that completions land in the middle of the pass.
TEST_P(SeveralProcessors, NoScheduleCostsASampleLong) {
    const uint64_t seeds = isLongRun() ? kLongSeeds : kBriefSeeds;
    for (uint64_t number = 0; number < seeds; ++number) {
        const uint64_t seed = sim::defaultSeed() + number;
        const StreamSetup setup{
            .id = GetParam().id,
            .mode = static_cast<uint32_t>(seed % kPerformanceModeCount + 1),
            .wake = seed / 2 % 2 == 0 ? Wake::Apc : Wake::Event,
            .machine = {.seed = seed, .jitter = 300us * (seed % 3), .processors = static_cast<uint32_t>(2 + seed % 2)}};
        StreamRig rig(setup);
        rig.startAndSettle();
        EXPECT_TRUE(rig.staysFlawless(isLongRun() ? 1s : 150ms))
            << "SIM_SEED=" << seed << ", " << setup.machine.processors << " processors, " << describe(setup);
    }
}

INSTANTIATE_TEST_SUITE_P(, SeveralProcessors, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family>& info) { return info.param.name; });

}  // namespace
}  // namespace test
