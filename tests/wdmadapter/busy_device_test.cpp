// Removal and sleep while a streaming client, system sound and MIDI all run. The machine itself fails a test in which a
// request is never completed, a thread hangs or anything is left over.
#include <gtest/gtest.h>

#include "tests/support/studio.h"

namespace {

using namespace std::chrono_literals;

// Puts a full load on one simulated device per product family, takes the device away by
// unplugging, orderly removal or system sleep, and checks that it goes promptly. SetUp stores the
// format, plugs the device and starts the studio, so each parameterised test begins under load.
// The studio has to be closed before a node can reach the Removed state, and can then be started
// again on the returned device. The last test runs two devices side by side and unplugs one.
struct Family {
    const char* name;
    sim::UsbId id;
};

class BusyDevice : public testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        bench.storeFormat({48000, 8, 24, 8, 24});
        device.plug();
        startAndListen();
    }

    void startAndListen() {
        ASSERT_TRUE(studio.start());
        bench.sleep(250ms);
        EXPECT_EQ(studio.listen(50ms), "");
    }

    // A removal that waits for a forgotten reference takes 20 s.
    void expectPromptRemoval(const sim::DeviceNode& node) {
        // The clock starts before the studio closes, so the two seconds cover the applications
        // letting go as well as the removal that this sets off.
        const sim::Time begin = bench.machine().now();
        studio.close();
        plugAndPlay.settle();
        EXPECT_EQ(node.state, sim::DeviceState::Removed);
        EXPECT_LT(bench.machine().now() - begin, 2s);
    }

    // The order of these members matters: each is initialised from those above it, and they are
    // destroyed in reverse, the studio first.
    test::Bench bench{{.jitter = 50us}};
    sim::PlugAndPlay& plugAndPlay = bench.machine().plugAndPlay();
    test::BenchDevice& device = bench.add(GetParam().id);
    test::Studio studio{bench, device};
};

TEST_P(BusyDevice, SurvivesBeingUnpluggedAndWorksWhenItIsBack) {
    const sim::DeviceNode& node = device.node();
    device.unplug();
    // The applications still hold the device, so it stops at SurpriseRemoved here and reaches
    // Removed in expectPromptRemoval, after the studio has closed.
    EXPECT_EQ(node.state, sim::DeviceState::SurpriseRemoved);

    // The applications have not noticed yet.
    studio.sound->render().pin().setState(KSSTATE_STOP);
    studio.sound->render().pin().setState(KSSTATE_RUN);
    bench.sleep(50ms);
    expectPromptRemoval(node);

    device.plug();
    startAndListen();
}

TEST_P(BusyDevice, IsRemovedInOrderOnlyWhenTheApplicationsLetGo) {
    EXPECT_EQ(plugAndPlay.remove(device.node()), STATUS_PLUGPLAY_QUERY_VETOED);
    // A vetoed query must leave the running streams as they were.
    EXPECT_EQ(studio.listen(50ms), "");

    const sim::Time begin = bench.machine().now();
    studio.close();
    EXPECT_EQ(plugAndPlay.remove(device.node()), STATUS_SUCCESS);
    EXPECT_LT(bench.machine().now() - begin, 2s);
}

TEST_P(BusyDevice, SleepsInSilenceAndComesBackAsANewDevice) {
    const sim::DeviceNode& before = device.node();
    ASSERT_EQ(plugAndPlay.sleep(), STATUS_SUCCESS);
    EXPECT_EQ(device.configuration(), 0);
    EXPECT_EQ(device.port().pendingTransfers(sim::kMidiInEndpoint), 0);
    bench.sleep(1s);

    ASSERT_EQ(plugAndPlay.wake(), STATUS_SUCCESS);
    bench.sleep(100ms);
    plugAndPlay.settle();
    // Waking makes a new node while the studio still keeps the old one. The old one has to go
    // before startAndListen can start the closed studio on the new one.
    ASSERT_NE(&device.node(), &before);
    expectPromptRemoval(before);
    startAndListen();
}

const Family kFamilies[] = {
    {"AudioClass", sim::kClassMidi},          {"PlaybackOnly", sim::kClassPlaybackOnly},
    {"VendorDuplex", sim::kAnyDuplexProduct}, {"IsochronousProtocol", sim::kAnyIsocProduct},
    {"BulkProtocol", sim::kAnyBulkProduct},
};

INSTANTIATE_TEST_SUITE_P(Families, BusyDevice, testing::ValuesIn(kFamilies),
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
