// How the adapter comes and goes, on its own and when memory is short.
#include <gtest/gtest.h>

#include "tests/support/stack_requests.h"
#include "tests/support/streaming_client.h"
#include "tests/support/system_sound.h"

namespace {

using namespace std::chrono_literals;

constexpr sim::SoundFormat kStereo16 = {.rate = 44100, .channels = 2, .bits = 16};

NTSTATUS sendPnp(sim::DeviceNode& node, UCHAR minor) {
    return sim::machine().plugAndPlay().send(node, test::pnpRequest(minor)).Status;
}

// WDM children that have no driver yet, so that the test can play the Plug and Play manager's part.
class AddDeviceGateTest : public testing::Test {
protected:
    AddDeviceGateTest() {
        test::installAdapter(mBench);
        mDriver = mBench.machine().drivers().load(sim::adapterPackage().service);
    }

    NTSTATUS addDevice(const sim::DeviceNode& child) {
        return mDriver->DriverExtension->AddDevice(mDriver, child.physicalDevice);
    }

    static size_t ratesOf(const sim::DeviceNode& child) {
        auto& card = static_cast<sim::SoundCard&>(sim::FunctionDevice::of(child.physicalDevice->AttachedDevice));
        return sim::SoundStream(card, sim::SoundStream::Render).ranges().size();
    }

    test::Bench mBench;
    sim::DeviceNode& mFirst = *mBench.plug(sim::kClassDuplex).node().children.at(0);
    sim::DeviceNode& mSecond = *mBench.plug(sim::kClassTwoConfigurations).node().children.at(0);
    sim::DeviceNode& mThird = *mBench.plug(sim::kClassDuplex).node().children.at(0);
    DRIVER_OBJECT* mDriver = nullptr;
};

TEST_F(AddDeviceGateTest, ASecondDeviceWaitsForTheFirstOnesStartAndGetsItsOwnChild) {
    ASSERT_EQ(addDevice(mFirst), STATUS_SUCCESS);
    NTSTATUS secondStatus = STATUS_PENDING;
    sim::Thread& second = mBench.machine().spawn("second", [&] { secondStatus = addDevice(mSecond); });
    mBench.sleep(100ms);
    EXPECT_EQ(secondStatus, STATUS_PENDING);

    EXPECT_EQ(sendPnp(mFirst, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    mBench.machine().join(second);
    ASSERT_EQ(secondStatus, STATUS_SUCCESS);
    EXPECT_EQ(sendPnp(mSecond, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ratesOf(mFirst), 6);
    EXPECT_EQ(ratesOf(mSecond), 2);
}

// A device may go again between its AddDevice and its start, and then it never starts.
TEST_F(AddDeviceGateTest, ADeviceThatNeverStartsHoldsUpTheNextOneForFiveSecondsOnly) {
    ASSERT_EQ(addDevice(mFirst), STATUS_SUCCESS);
    const sim::Time begin = mBench.machine().now();
    ASSERT_EQ(addDevice(mSecond), STATUS_SUCCESS);
    EXPECT_GE(mBench.machine().now() - begin, 5s);
    EXPECT_LT(mBench.machine().now() - begin, 5100ms);
    ASSERT_EQ(sendPnp(mSecond, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ratesOf(mSecond), 2);

    // Should the first start after all, it still finds its own child, and the gate is free for the next.
    ASSERT_EQ(sendPnp(mFirst, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ratesOf(mFirst), 6);
    const sim::Time thirdBegin = mBench.machine().now();
    const test::BenchDevice& third = mBench.plug(sim::kClassDuplex);
    EXPECT_NO_THROW(test::soundCardOf(third));
    EXPECT_LT(mBench.machine().now() - thirdBegin, 1s);
}

// Port class starts a stopped device again whenever it likes, also while another device holds the gate; that start
// must leave the gate shut, or a third device would pass before the holder has started.
TEST_F(AddDeviceGateTest, TheStartOfADeviceThatDoesNotHoldTheGateLeavesItShut) {
    ASSERT_EQ(addDevice(mFirst), STATUS_SUCCESS);
    ASSERT_EQ(sendPnp(mFirst, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(sendPnp(mFirst, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(addDevice(mSecond), STATUS_SUCCESS);
    ASSERT_EQ(sendPnp(mFirst, IRP_MN_START_DEVICE), STATUS_SUCCESS);

    NTSTATUS thirdStatus = STATUS_PENDING;
    sim::Thread& third = mBench.machine().spawn("third", [&] { thirdStatus = addDevice(mThird); });
    mBench.sleep(100ms);
    EXPECT_EQ(thirdStatus, STATUS_PENDING);

    EXPECT_EQ(sendPnp(mSecond, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    mBench.machine().join(third);
    EXPECT_EQ(thirdStatus, STATUS_SUCCESS);
    EXPECT_EQ(sendPnp(mThird, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ratesOf(mFirst), 6);
    EXPECT_EQ(ratesOf(mSecond), 2);
    EXPECT_EQ(ratesOf(mThird), 6);
}

TEST_F(AddDeviceGateTest, NeitherAFailedAddNorARestartJamsTheGate) {
    mBench.machine().failAllocation(1);
    EXPECT_EQ(addDevice(mFirst), STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_EQ(addDevice(mFirst), STATUS_SUCCESS);
    ASSERT_EQ(sendPnp(mFirst, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(sendPnp(mFirst, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);

    EXPECT_EQ(sendPnp(mFirst, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(ratesOf(mFirst), 6);
    const sim::Time begin = mBench.machine().now();
    EXPECT_EQ(addDevice(mSecond), STATUS_SUCCESS);
    EXPECT_EQ(mBench.machine().now(), begin);
}

TEST(AdapterStartTest, TheAdapterAloneCanGoAndComeWhileAnotherClientStreams) {
    test::Bench bench;
    test::installAdapter(bench);
    test::BenchDevice& device = bench.plug({0x0763, 0x2003});
    device.audio().sendPattern();
    sim::DeviceNode& child = *device.node().children.at(0);
    sim::PlugAndPlay& plugAndPlay = bench.machine().plugAndPlay();
    test::StreamingClient client(device.path());
    client.start();
    bench.sleep(250ms);
    client.resetStatistics();

    // After a surprise removal the child refuses the adapter's last request, and must still not call it again.
    for (const bool bySurprise : {false, true}) {
        if (bySurprise) {
            sendPnp(child, IRP_MN_SURPRISE_REMOVAL);
        }
        ASSERT_EQ(plugAndPlay.remove(child), STATUS_SUCCESS);
        EXPECT_FALSE(bench.machine().drivers().isLoaded(sim::adapterPackage().service));
        bench.sleep(50ms);
        ASSERT_EQ(plugAndPlay.start(child), STATUS_SUCCESS);
    }

    test::SystemSound sound(device);
    ASSERT_EQ(sound.record(kStereo16), STATUS_SUCCESS);
    bench.sleep(100ms);
    EXPECT_TRUE(sound.captured().flawless()) << sound.captured();
    EXPECT_TRUE(client.captured().flawless()) << client.captured();
}

}  // namespace
