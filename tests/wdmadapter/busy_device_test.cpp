// Removal and sleep while a streaming client, system sound and MIDI all run. The machine itself fails a test in which a
// request is never completed, a thread hangs or anything is left over.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/studio.h"

namespace {

using namespace std::chrono_literals;

struct Family {
    const char* name;
    sim::UsbId id;
};

// The seed picks the schedule, and the moment at which each blow falls.
class BusyDevice {
public:
    BusyDevice(sim::UsbId id, uint64_t seed) : bench({.seed = seed, .jitter = 50us}), device(bench.add(id)) {
        bench.storeFormat({48000, 8, 24, 8, 24});
        device.plug();
    }

    void startAndListen() {
        ASSERT_TRUE(studio.start());
        bench.sleep(250ms);
        EXPECT_EQ(studio.listen(50ms), "");
        bench.sleep(std::chrono::microseconds(bench.machine().random(10000)));
    }

    sim::PlugAndPlay& plugAndPlay() { return bench.machine().plugAndPlay(); }

    // A removal that waits for a forgotten reference takes 20 s.
    void expectPromptRemoval(const sim::DeviceNode& node) {
        const sim::Time begin = bench.machine().now();
        studio.close();
        plugAndPlay().settle();
        EXPECT_EQ(node.state, sim::DeviceState::Removed);
        EXPECT_LT(bench.machine().now() - begin, 2s);
    }

    test::Bench bench;
    test::BenchDevice& device;
    test::Studio studio{bench, device};
};

class BusyDeviceLongTest : public testing::TestWithParam<Family> {
protected:
    template <typename Scenario>
    void onManySchedules(Scenario scenario) {
        const uint64_t schedules = std::getenv("LONG_TESTS") != nullptr ? 50 : 1;
        for (uint64_t i = 0; i < schedules && !HasFailure(); ++i) {
            BusyDevice busy(GetParam().id, sim::defaultSeed() + i);
            ASSERT_NO_FATAL_FAILURE(busy.startAndListen());
            scenario(busy);
        }
    }
};

TEST_P(BusyDeviceLongTest, SurvivesBeingUnpluggedAndWorksWhenItIsBack) {
    onManySchedules([](BusyDevice& busy) {
        const sim::DeviceNode& node = busy.device.node();
        busy.device.unplug();
        EXPECT_EQ(node.state, sim::DeviceState::SurpriseRemoved);

        // The applications have not noticed yet.
        busy.studio.sound->render().pin().setState(KSSTATE_STOP);
        busy.studio.sound->render().pin().setState(KSSTATE_RUN);
        busy.bench.sleep(50ms);
        busy.expectPromptRemoval(node);

        busy.device.plug();
        busy.startAndListen();
    });
}

TEST_P(BusyDeviceLongTest, IsRemovedInOrderOnlyWhenTheApplicationsLetGo) {
    onManySchedules([](BusyDevice& busy) {
        EXPECT_EQ(busy.plugAndPlay().remove(busy.device.node()), STATUS_PLUGPLAY_QUERY_VETOED);
        EXPECT_EQ(busy.studio.listen(50ms), "");

        const sim::Time begin = busy.bench.machine().now();
        busy.studio.close();
        EXPECT_EQ(busy.plugAndPlay().remove(busy.device.node()), STATUS_SUCCESS);
        EXPECT_LT(busy.bench.machine().now() - begin, 2s);
    });
}

TEST_P(BusyDeviceLongTest, SleepsInSilenceAndComesBackAsANewDevice) {
    onManySchedules([](BusyDevice& busy) {
        const sim::DeviceNode& before = busy.device.node();
        ASSERT_EQ(busy.plugAndPlay().sleep(), STATUS_SUCCESS);
        EXPECT_EQ(busy.device.configuration(), 0);
        EXPECT_EQ(busy.device.port().pendingTransfers(sim::kMidiInEndpoint), 0);
        busy.bench.sleep(1s);

        ASSERT_EQ(busy.plugAndPlay().wake(), STATUS_SUCCESS);
        busy.bench.sleep(100ms);
        busy.plugAndPlay().settle();
        ASSERT_NE(&busy.device.node(), &before);
        busy.expectPromptRemoval(before);
        busy.startAndListen();
    });
}

TEST_P(BusyDeviceLongTest, CanBeUnpluggedInItsSleep) {
    onManySchedules([](BusyDevice& busy) {
        const sim::DeviceNode& node = busy.device.node();
        ASSERT_EQ(busy.plugAndPlay().sleep(), STATUS_SUCCESS);
        busy.device.unplug();
        ASSERT_EQ(busy.plugAndPlay().wake(), STATUS_SUCCESS);
        busy.expectPromptRemoval(node);
    });
}

TEST_P(BusyDeviceLongTest, CanBeUnpluggedWhileSystemSoundChangesTheRate) {
    onManySchedules([](BusyDevice& busy) {
        const sim::DeviceNode& node = busy.device.node();
        busy.studio.client.reset();
        busy.studio.sound->close();
        const auto delay = std::chrono::microseconds(busy.bench.machine().random(100000));
        sim::Thread& hand = busy.bench.machine().spawn("hand", [&] {
            busy.bench.sleep(delay);
            busy.device.port().unplug();
        });
        busy.studio.sound->start({.rate = 96000, .channels = 2, .bits = 24});
        busy.bench.machine().join(hand);
        busy.plugAndPlay().settle();
        busy.expectPromptRemoval(node);
    });
}

const Family kFamilies[] = {
    {"AudioClass", sim::kClassMidi},          {"PlaybackOnly", sim::kClassPlaybackOnly},
    {"VendorDuplex", sim::kAnyDuplexProduct}, {"IsochronousProtocol", sim::kAnyIsocProduct},
    {"BulkProtocol", sim::kAnyBulkProduct},
};

INSTANTIATE_TEST_SUITE_P(Families, BusyDeviceLongTest, testing::ValuesIn(kFamilies),
                         [](const auto& row) { return row.param.name; });

TEST(TwoDevicesTest, EachHasItsOwnAdapterAndOutlivesTheOther) {
    test::Bench bench;
    bench.storeFormat({48000, 8, 24, 8, 24});
    test::BenchDevice& first = bench.add(sim::kClassMidi);
    test::BenchDevice& second = bench.add(sim::kAnyBulkProduct);
    test::Studio firstStudio(bench, first);
    test::Studio secondStudio(bench, second);
    first.port().plug();
    second.plug();

    ASSERT_TRUE(firstStudio.start());
    ASSERT_TRUE(secondStudio.start());
    bench.sleep(250ms);
    EXPECT_EQ(firstStudio.listen(50ms), "");
    EXPECT_EQ(secondStudio.listen(50ms), "");

    first.unplug();
    firstStudio.close();
    EXPECT_EQ(secondStudio.listen(100ms), "");
}

}  // namespace
