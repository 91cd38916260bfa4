// The USB driver's side of the adapter's protocol, with a stand-in for the adapter that notes what it is told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shared/device_description_table.h"
#include "shared/mme_protocol.h"
#include "shared/versions.h"
#include "simulator/kernel/function_device.h"
#include "tests/support/bench.h"
#include "tests/support/stack_requests.h"
#include "tests/support/streaming_client.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

constexpr StreamFormat kStored = {44100, 2, 16, 2, 16, 0};
constexpr StreamFormat kOther = {48000, 2, 24, 2, 24, 0};

// Plays the adapter above the device's child. Commands go down with mRecord, which the driver also
// fills in, so its fields double as answers. The driver calls back through the same record:
// control codes gather in mHeard and exchanges are counted in mExchanges. A test connects first,
// then attaches, and checks both.
class MmeBridgeTest : public testing::Test {
protected:
    MmeBridgeTest() {
        mRecord.context = this;
        // A lambda that captures nothing can serve as a plain function pointer; the fixture is
        // reached through the context set above.
        mRecord.controlCallback = [](void* context, uint32_t code, const MMEConnectRecord* /*link*/) {
            static_cast<MmeBridgeTest*>(context)->mHeard.push_back(code);
        };
        mRecord.exchangeCallback = [](void* context, const MMEConnectRecord* /*link*/) {
            static_cast<MmeBridgeTest*>(context)->onExchange();
        };
        mRecord.version = ZK_INTERFACE_VERSION;
        sendPnp(IRP_MN_START_DEVICE);
    }

    NTSTATUS send(ULONG command) { return sim::sendInternalControl(mChild.physicalDevice, command, &mRecord); }

    // Overwrites the record's format before sending. The driver may write its own there, so a test
    // that compares the format afterwards sees the answer.
    NTSTATUS send(ULONG command, const StreamFormat& format) {
        mRecord.format = format;
        return send(command);
    }

    void sendPnp(UCHAR minor) { mBench.machine().plugAndPlay().send(mChild, test::pnpRequest(minor)); }

    void setPower(DEVICE_POWER_STATE state) {
        mBench.machine().plugAndPlay().send(mChild, test::devicePowerRequest(state));
    }

    // Empties the list as it reads it, so the next check sees just what has been heard since.
    std::vector<uint32_t> takeHeard() { return std::exchange(mHeard, {}); }

    // Looks for a change within 50 ms instead of a total, so exchanges from earlier in the test do
    // not count.
    bool exchanges() {
        const size_t before = mExchanges;
        mBench.sleep(50ms);
        return mExchanges != before;
    }

    // Can be made to last, so that a test can catch the driver in the middle of a call. An
    // exchange is counted when it ends.
    void onExchange() {
        if (mExchangeTakes != sim::Duration{}) {
            mInExchange = true;
            mBench.sleep(mExchangeTakes);
            mInExchange = false;
        }
        ++mExchanges;
    }

    // The driver calls back until the bench has gone.
    std::vector<uint32_t> mHeard;
    size_t mExchanges = 0;
    sim::Duration mExchangeTakes = {};
    bool mInExchange = false;
    MMEConnectRecord mRecord;

    // Destroyed before the fields above it, which the callbacks write to.
    test::Bench mBench;
    test::BenchDevice& mDevice = mBench.plug(sim::kClassDuplex);
    sim::DeviceNode& mChild = *mDevice.node().children.at(0);
};

TEST_F(MmeBridgeTest, ConnectingTellsAboutTheDeviceUnlessTheVersionsDiffer) {
    mRecord.version = ZK_INTERFACE_VERSION - 1;
    // A differing version is no error to the caller: the command succeeds, but the pointers stay
    // null and the adapter is not connected.
    EXPECT_EQ(send(MME_CONNECT), STATUS_SUCCESS);
    EXPECT_TRUE(mRecord.descriptionTable == nullptr && mRecord.streamState == nullptr);
    EXPECT_EQ(send(MME_ATTACH_FORMAT, kStored), STATUS_INVALID_DEVICE_STATE);
    // A plain attach reports success even though nothing was attached, unlike the attach with a
    // format; the missing exchanges tell the truth.
    EXPECT_EQ(send(MME_ATTACH), STATUS_SUCCESS);
    EXPECT_FALSE(exchanges());

    mRecord.version = ZK_INTERFACE_VERSION;
    // The format is blanked first, so the stored one found in it below must come from the driver.
    ASSERT_EQ(send(MME_CONNECT, {}), STATUS_SUCCESS);
    EXPECT_EQ(mRecord.vendorId, 0xFFFE);
    EXPECT_EQ(mRecord.productId, 0x0001);
    EXPECT_EQ(mRecord.descriptionTable->idProduct, 0x0001);
    EXPECT_EQ(mRecord.streamState->format, kStored);
    EXPECT_EQ(mRecord.format, kStored);
}

TEST_F(MmeBridgeTest, NonsenseIsRefused) {
    ASSERT_EQ(send(MME_CONNECT), STATUS_SUCCESS);
    EXPECT_EQ(send(MME_TIMED_ATTACH + 1), STATUS_INVALID_PARAMETER);
    for (const ULONG command : {MME_CONNECT, MME_ATTACH_FORMAT, MME_SET_FORMAT}) {
        EXPECT_EQ(sim::sendInternalControl(mChild.physicalDevice, command, nullptr), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(send(MME_ATTACH_FORMAT, {}), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(send(MME_SET_FORMAT, {}), STATUS_INVALID_DEVICE_STATE);
    // The refused command had put an empty format there; the driver has replaced it with the one
    // in force.
    EXPECT_EQ(mRecord.format, kStored);
    EXPECT_THAT(takeHeard(), ElementsAre());
}

TEST_F(MmeBridgeTest, AFormatStartsAnIdleDeviceAtThatRate) {
    ASSERT_EQ(send(MME_CONNECT), STATUS_SUCCESS);
    ASSERT_EQ(send(MME_SET_FORMAT, kOther), STATUS_SUCCESS);
    mBench.sleep(100ms);
    EXPECT_EQ(mDevice.audio().shape().rate, 48000);
    EXPECT_GT(mDevice.audio().statistics().framesCaptured, 0);
    // Setting a format sets the device streaming but does not attach the adapter, so it is not
    // called.
    EXPECT_FALSE(exchanges());
}

TEST_F(MmeBridgeTest, UnderAnotherClientTheAdapterMayAttachButNotSetTheFormat) {
    test::StreamingClient client(mDevice.path());
    client.start();
    ASSERT_EQ(send(MME_CONNECT), STATUS_SUCCESS);
    // The first round tries to set the format before the adapter is attached, the second while it
    // is. The refusal writes the stored format into the record, and that is what the following
    // attach sends.
    for (int attached = 0; attached < 2; ++attached) {
        EXPECT_EQ(send(MME_SET_FORMAT, kOther), STATUS_INVALID_DEVICE_STATE);
        EXPECT_EQ(mRecord.format, kStored);
        EXPECT_EQ(send(MME_ATTACH_FORMAT), STATUS_SUCCESS);
    }

    // Nor does attaching a second time change anything.
    EXPECT_EQ(send(MME_ATTACH_FORMAT, kOther), STATUS_SUCCESS);
    EXPECT_EQ(mRecord.streamState->format, kStored);
    // Three attaches have succeeded, but the adapter is told of the first alone.
    EXPECT_THAT(takeHeard(), ElementsAre(MME_CTL_ATTACHED));
    EXPECT_TRUE(exchanges());
}

TEST_F(MmeBridgeTest, EachWayOfDetachingTellsTheAdapterItsOwnThing) {
    // An adapter that disconnects by itself hears nothing, while a removal announces the release
    // ahead of the detaching. The surprise removal has to be the last row, since the device
    // refuses as removed from then on.
    const struct {
        std::function<void()> detach;
        std::vector<uint32_t> heard;
        NTSTATUS nextAttach;
    } cases[] = {
        {[&] { send(MME_DISCONNECT); }, {}, STATUS_INVALID_DEVICE_STATE},
        {[&] { sendPnp(IRP_MN_STOP_DEVICE); }, {MME_CTL_DETACHED}, STATUS_INVALID_DEVICE_STATE},
        {[&] { setPower(PowerDeviceD2); }, {MME_CTL_DETACHED}, STATUS_INVALID_DEVICE_STATE},
        {[&] { sendPnp(IRP_MN_REMOVE_DEVICE); }, {MME_CTL_RELEASE, MME_CTL_DETACHED}, STATUS_INVALID_DEVICE_STATE},
        {[&] { sendPnp(IRP_MN_SURPRISE_REMOVAL), send(MME_DISCONNECT); }, {}, STATUS_DEVICE_REMOVED},
    };
    for (const auto& [detach, heard, nextAttach] : cases) {
        // Brings the child back after the round before, which may have left it stopped, powered
        // down or removed.
        sendPnp(IRP_MN_START_DEVICE);
        ASSERT_EQ(send(MME_CONNECT), STATUS_SUCCESS);
        ASSERT_EQ(send(MME_ATTACH), STATUS_SUCCESS);
        EXPECT_THAT(takeHeard(), ElementsAre(MME_CTL_ATTACHED));
        EXPECT_TRUE(exchanges());

        detach();
        EXPECT_EQ(takeHeard(), heard);
        EXPECT_FALSE(exchanges());
        EXPECT_EQ(send(MME_ATTACH_FORMAT), nextAttach);
    }
}

TEST_F(MmeBridgeTest, DisconnectingWaitsForAnExchangeThatIsUnderWay) {
    ASSERT_EQ(send(MME_CONNECT), STATUS_SUCCESS);
    ASSERT_EQ(send(MME_ATTACH), STATUS_SUCCESS);
    mExchangeTakes = 5ms;
    // Returns while a callback is asleep halfway through, so the disconnect below meets an
    // exchange in progress.
    ASSERT_TRUE(mBench.machine().sleepUntil([&] { return mInExchange; }, 1s));

    EXPECT_EQ(send(MME_DISCONNECT), STATUS_SUCCESS);
    // Had the disconnect returned early, the flag would still be set, and the callback would be
    // running for an adapter that believes it is finished.
    EXPECT_FALSE(mInExchange);
}

TEST_F(MmeBridgeTest, AttachingUsesUpNoHandleAndNeedsNone) {
    const auto cycle = [&] {
        send(MME_CONNECT);
        EXPECT_EQ(send(MME_ATTACH_FORMAT), STATUS_SUCCESS);
        send(MME_DISCONNECT);
    };
    constexpr int kHandles = 16;
    // If a cycle kept a handle, these sixteen would use up what the sixteen openings below need.
    // The last cycle then attaches after those openings.
    for (int i = 0; i < kHandles; ++i) {
        cycle();
    }
    sim::Process process;
    for (int i = 0; i < kHandles; ++i) {
        EXPECT_TRUE(test::DeviceHandle(process, mDevice.path()).isOpen());
    }
    cycle();
}

TEST_F(MmeBridgeTest, ADeviceThatAwaitsItsFirmwareTakesNoAdapter) {
    ASSERT_EQ(send(MME_CONNECT), STATUS_SUCCESS);
    // The updater runs with an administrator's token, and its request puts the device into the
    // state in which it awaits firmware.
    sim::Process updater(sim::Token::administrator());
    ASSERT_EQ(test::DeviceHandle(updater, mDevice.path()).request(ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE).status,
              STATUS_SUCCESS);

    EXPECT_EQ(send(MME_ATTACH_FORMAT), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(send(MME_SET_FORMAT, kOther), STATUS_INVALID_DEVICE_STATE);
    // Like the plain attach, this one succeeds without attaching, so the checks that follow look
    // for exchanges and control codes instead.
    EXPECT_EQ(send(MME_TIMED_ATTACH), STATUS_SUCCESS);
    EXPECT_FALSE(exchanges());
    EXPECT_THAT(takeHeard(), ElementsAre());
    EXPECT_EQ(mDevice.configuration(), 0);
}

}  // namespace
