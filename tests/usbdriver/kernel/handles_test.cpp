// Which handles the driver admits, and that it gets back all that they held.
#include <vector>

#include "tests/usbdriver/kernel/device_fixture.h"

namespace test {
namespace {

TEST(Handles, AreAdmittedByTheirExactNameAndLeaveNothingBehind) {
    Bench bench;
    const BenchDevice& device = bench.plug(sim::kClassDuplex);
    const std::pair<std::string, NTSTATUS> cases[] = {
        {"", STATUS_SUCCESS},
        {"\\IO", STATUS_SUCCESS},
        {"\\CONTROL", STATUS_SUCCESS},
        {"\\FW_UPDATE", STATUS_SUCCESS},
        {"\\io", STATUS_INVALID_PARAMETER},
        {"\\I", STATUS_INVALID_PARAMETER},
        {"\\IO\\", STATUS_INVALID_PARAMETER},
    };
    sim::Process process;
    const size_t resources = bench.machine().resourcesInUse();
    for (const auto& [name, expected] : cases) {
        DeviceHandle handle(process, device.path() + name);
        EXPECT_EQ(handle.openStatus(), expected) << name;
        if (handle.isOpen()) {
            handle.close();
        }
        EXPECT_EQ(bench.machine().resourcesInUse(), resources) << name;
        EXPECT_EQ(extensionOf(device).ioCount(), 1) << name;
    }
}

TEST(Handles, OfALimitedKindAreRefusedUntilOneIsClosed) {
    const std::tuple<std::string, size_t, NTSTATUS> cases[] = {{"", 16, STATUS_INVALID_PARAMETER},
                                                               {kControlFile, 4, STATUS_NO_MORE_FILES}};
    for (const auto& [name, limit, refusal] : cases) {
        Bench bench;
        const std::string path = bench.plug(sim::kClassDuplex).path() + name;
        sim::Process process;
        std::vector<DeviceHandle> handles;
        while (handles.size() < limit) {
            ASSERT_TRUE(handles.emplace_back(process, path).isOpen());
        }
        EXPECT_EQ(DeviceHandle(process, path).openStatus(), refusal);
        handles[limit / 2].close();
        EXPECT_TRUE(DeviceHandle(process, path).isOpen());
    }
}

// The machine halts, as Windows would, if the process ends with its block still locked.
TEST(Handles, ThatOutliveTheirProcessLetGoOfItsMemoryAndDisturbNobody) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    StreamingClient survivor(device.path());
    StreamingClient doomed(device.path());
    doomed.playConstant(0x100);
    survivor.start();
    doomed.start();
    bench.sleep(50ms);
    sim::Process heir;
    DeviceHandle inherited = doomed.io().duplicateInto(heir);

    doomed.exit();
    EXPECT_TRUE(playsFlawlessly(bench, device));
    inherited.close();
    EXPECT_TRUE(playsFlawlessly(bench, device));
}

TEST(Handles, OfAProcessThatIsKilledStillWaitTheirTurn) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    sim::Process changer;
    sim::Process killed;
    const DeviceHandle changing(changer, device.path());
    const DeviceHandle waiting(killed, device.path());
    StreamFormat format = changing.streamState().format;
    format.rate = 48000;

    // In the middle of a format change the device is not even started.
    changer.createThread([&] { changing.setFormat(format); });
    bench.sleep(1ms);
    NTSTATUS status = STATUS_PENDING;
    killed.createThread([&] { status = waiting.set(ZKIOCTL_GET_DRIVER_VERSION, uint32_t{}); });
    bench.sleep(1ms);
    ASSERT_EQ(status, STATUS_PENDING);

    killed.exit();
    EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST(Handles, APreparedFirmwareUpdateAdmitsOnlyTheUpdaterAndSilencesTheWorkThread) {
    const std::pair<uint32_t, uint8_t> cases[] = {{ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE, 0},
                                                  {ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR, 1}};
    for (const auto& [code, configuration] : cases) {
        Bench bench;
        BenchDevice& device = bench.plug(sim::kAnyDuplexProduct);
        StreamingClient client(device.path());
        client.start();
        bench.sleep(50ms);
        ASSERT_EQ(client.device().request(code).status, STATUS_SUCCESS);
        EXPECT_EQ(device.configuration(), configuration);
        EXPECT_EQ(device.port().pendingTransfers(sim::kCaptureEndpoint), 0U);

        for (const std::string& name : {std::string(), kIoFile, kControlFile}) {
            EXPECT_EQ(DeviceHandle(client.process(), device.path() + name).openStatus(), STATUS_DELETE_PENDING);
        }
        EXPECT_TRUE(DeviceHandle(client.process(), device.path() + "\\FW_UPDATE").isOpen());

        extensionOf(device).m_cWorkThread.post(WORK_CALL_REPLUG);
        bench.sleep(1s);
        EXPECT_EQ(device.port().statistics().enumerations, 1U);
    }
}

}  // namespace
}  // namespace test
