// Stop, removal and sleep. Beyond what each test expects, the sanitizers and the machine's shutdown see to it that
// nothing is touched after it was freed and nothing is left.
#include <cstdlib>

#include "simulator/kernel/io_manager.h"
#include "tests/usbdriver/kernel/device_fixture.h"

namespace test {
namespace {

using sim::DeviceState;

IO_STACK_LOCATION requestOf(UCHAR major, UCHAR minor = 0) {
    IO_STACK_LOCATION request{};
    request.MajorFunction = major;
    request.MinorFunction = minor;
    return request;
}

NTSTATUS sendPnp(const BenchDevice& device, UCHAR minor) {
    return sim::machine().plugAndPlay().send(device.node(), requestOf(IRP_MJ_PNP, minor)).Status;
}

TEST(PlugAndPlay, AStartedDeviceRefusesToStopAndAnOpenOneToGoAndBothStreamOn) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    sim::PlugAndPlay& manager = bench.machine().plugAndPlay();
    EXPECT_TRUE(device.node().capabilities.SurpriseRemovalOK);
    EXPECT_EQ(manager.send(device.node(), requestOf(IRP_MJ_SYSTEM_CONTROL)).Status, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(manager.stop(device.node()), STATUS_UNSUCCESSFUL);

    StreamingClient client(device.path());
    client.start();
    EXPECT_EQ(sendPnp(device, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(DeviceHandle(client.process(), device.path()).openStatus(), STATUS_DELETE_PENDING);
    EXPECT_EQ(manager.remove(device.node()), STATUS_PLUGPLAY_QUERY_VETOED);
    EXPECT_TRUE(DeviceHandle(client.process(), device.path()).isOpen());
    EXPECT_TRUE(playsFlawlessly(bench, device));

    // The stream outlasts its last client, so the removal has to end it.
    client.exit();
    const sim::Time before = bench.machine().now();
    EXPECT_EQ(manager.remove(device.node()), STATUS_SUCCESS);
    EXPECT_LT(bench.machine().now() - before, 1s);
    EXPECT_FALSE(bench.machine().drivers().isLoaded(sim::usbDriverPackage().service));
}

TEST(PlugAndPlay, AStartAfterAStopStreamsAgain) {
    for (const sim::UsbId id : kOneOfEachFamily) {
        SCOPED_TRACE(sim::toString(id));
        StreamingDevice streaming(id);
        auto& [bench, device, client] = streaming;
        bench.machine().plugAndPlay().stop(device.node(), false);
        EXPECT_TRUE(bench.machine().realTimeThreads().empty());
        EXPECT_EQ(client.device().request(ZKIOCTL_CYCLE_PORT).status, STATUS_DELETE_PENDING);

        ASSERT_EQ(bench.machine().plugAndPlay().start(device.node()), STATUS_SUCCESS);
        client.stop();
        client.start();
        EXPECT_TRUE(playsFlawlessly(bench, device));
    }
}

TEST(PlugAndPlay, AnUnpluggedDeviceRefusesItsClientAndGoesWithItsLastHandle) {
    for (const sim::UsbId id : kOneOfEachFamily) {
        SCOPED_TRACE(sim::toString(id));
        StreamingDevice streaming(id, 53ms);
        auto& [bench, device, client] = streaming;
        device.unplug();
        EXPECT_EQ(device.node().state, DeviceState::SurpriseRemoved);
        EXPECT_EQ(device.path(), "");
        EXPECT_EQ(client.device().request(ZKIOCTL_CYCLE_PORT).status, STATUS_DELETE_PENDING);
        EXPECT_EQ(client.process().viewCount(), 1U) << "a client may read its ring until it closes";

        const sim::Time before = bench.machine().now();
        client.exit();
        bench.machine().plugAndPlay().settle();
        EXPECT_EQ(device.node().state, DeviceState::Removed);
        EXPECT_LT(bench.machine().now() - before, 1s);
    }
}

// Windows holds the removal back while a handle is open, unless the handle is on its way to being closed.
TEST(PlugAndPlay, ARemovalWaitsTwentySecondsForHandlesAndThenTakesBackWhatTheyHold) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    StreamingClient client(device.path());
    const DeviceHandle control(client.process(), device.path() + kControlFile);
    client.start();
    bench.sleep(50ms);

    // A close request that was already on its way to the function device when that went.
    DEVICE_OBJECT* functionDevice = device.node().physicalDevice->AttachedDevice;
    ObReferenceObject(functionDevice);
    FILE_OBJECT lateFile{};
    IO_STACK_LOCATION request = requestOf(IRP_MJ_CREATE);
    request.FileObject = &lateFile;
    ASSERT_EQ(sim::io().send(functionDevice, request, [](IRP&) {}).Status, STATUS_SUCCESS);

    const int handles = std::exchange(device.node().openHandles, 0);
    const sim::Time before = bench.machine().now();
    device.unplug();
    EXPECT_EQ(device.node().state, DeviceState::Removed);
    EXPECT_EQ((bench.machine().now() - before) / 1s, 20);
    EXPECT_EQ(client.process().viewCount(), 0U);

    request.MajorFunction = IRP_MJ_CLOSE;
    EXPECT_EQ(sim::io().send(functionDevice, request, [](IRP&) {}).Status, STATUS_SUCCESS);
    request = requestOf(IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(sim::io().send(functionDevice, request, [](IRP&) {}).Status, STATUS_DEVICE_REMOVED);
    ObDereferenceObject(functionDevice);
    device.node().openHandles = handles;
}

TEST(Power, SleepEndsTheStreamAndTheWakeBringsTheDeviceBackAsANewOne) {
    for (const sim::UsbId id : kOneOfEachFamily) {
        SCOPED_TRACE(sim::toString(id));
        Bench bench;
        BenchDevice& device = bench.plug(id);
        sim::PlugAndPlay& manager = bench.machine().plugAndPlay();
        EXPECT_EQ(manager.wake(), STATUS_SUCCESS);
        StreamingClient client(device.path());
        client.start();
        bench.sleep(53ms);
        EXPECT_EQ(device.port().statistics().cycles, 0U) << "a device that was awake has no need of a new start";

        ASSERT_EQ(manager.sleep(), STATUS_SUCCESS);
        EXPECT_EQ(device.node().powerState, PowerDeviceD3);
        EXPECT_EQ(device.configuration(), 0);
        EXPECT_EQ(DeviceHandle(client.process(), device.path()).openStatus(), STATUS_UNSUCCESSFUL);
        const auto transfers = device.port().statistics().transfers;
        bench.sleep(1s);
        EXPECT_EQ(device.port().statistics().transfers, transfers);

        ASSERT_EQ(manager.wake(), STATUS_SUCCESS);
        client.exit();
        bench.sleep(2s);
        EXPECT_EQ(device.port().statistics().cycles, 1U);
        StreamingClient next(device.path());
        next.start();
        EXPECT_TRUE(playsFlawlessly(bench, device));
    }
}

TEST(Power, ADeviceUnpluggedInItsSleepGoesAtOnce) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    bench.machine().plugAndPlay().sleep();
    const sim::Time before = bench.machine().now();
    device.unplug();
    EXPECT_EQ(device.node().state, DeviceState::Removed);
    EXPECT_LT(bench.machine().now() - before, 1s);
}

TEST(Power, WithoutADeviceRequestTheSystemSleepsAllTheSame) {
    Bench bench;
    const BenchDevice& device = bench.plug(sim::kClassDuplex);
    bench.machine().failAllocation(1);
    EXPECT_EQ(bench.machine().plugAndPlay().sleep(), STATUS_SUCCESS);
    EXPECT_TRUE(bench.machine().hasFailedAllocation());
    EXPECT_EQ(extensionOf(device).ioCount(), 1);
}

// Something slow is under way on one thread or another when the device is taken away.
TEST(PlugAndPlay, ADeviceMayGoInTheMiddleOfAnythingLong) {
    using Strike = std::function<void(BenchDevice&)>;
    const std::function<void(BenchDevice&, StreamingClient&)> activities[] = {
        [](BenchDevice&, StreamingClient& client) {
            StreamFormat format = client.state().format;
            format.rate = 48000;
            client.device().setFormat(format);
        },
        [](BenchDevice& device, StreamingClient& client) {
            device.faults().failControl(0, sim::Handshake::Nak, sim::Faults::kForever);
            VENDOR_OR_CLASS_REQUEST request{.bmRequestType = 0x40};
            client.device().exchange(ZKIOCTL_VENDOR_OR_CLASS_REQUEST, &request, sizeof request);
        },
        [](BenchDevice& device, StreamingClient&) { extensionOf(device).irqlOnStreamBroken(); },
        [](BenchDevice& device, StreamingClient&) {
            for (const WorkCode code : {WORK_RESTART_STREAM, WORK_STOP_STREAM_AFTER_HW_ERROR, WORK_RESUME_MME}) {
                extensionOf(device).m_cWorkThread.post(code);
            }
        },
        [](BenchDevice&, StreamingClient& client) { client.device().request(ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR); },
    };
    const Strike strikes[] = {
        [](BenchDevice& device) { device.unplug(); },
        [](BenchDevice& device) { sim::machine().plugAndPlay().stop(device.node(), false); },
        [](BenchDevice&) {
            sim::machine().plugAndPlay().sleep();
            sim::machine().plugAndPlay().wake();
        },
    };
    const size_t combinations = std::size(kOneOfEachFamily) * std::size(activities) * std::size(strikes);
    const size_t runs = combinations * (std::getenv("LONG_TESTS") != nullptr ? 10 : 1);
    for (size_t run = 0; run < runs && !HasFailure(); ++run) {
        SCOPED_TRACE(run);
        Bench bench(unsteadyMachine(run));
        // The three counts have no common factor, so each combination comes up.
        BenchDevice& device = bench.plug(kOneOfEachFamily[run % std::size(kOneOfEachFamily)]);
        // Some of the activities are an administrator's.
        StreamingClient client(device.path(), Wake::Apc, sim::Token::administrator());
        client.start();
        bench.sleep(20ms);

        const auto delay = [&] { return 1us * bench.machine().random(1U << bench.machine().random(19)); };
        sim::Thread& actor =
            bench.machine().spawn("actor", [&] { activities[run % std::size(activities)](device, client); });
        bench.sleep(delay());
        strikes[run % std::size(strikes)](device);
        bench.machine().join(actor);
        bench.sleep(delay());
    }
}

}  // namespace
}  // namespace test
