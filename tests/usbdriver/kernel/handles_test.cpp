// Which handles the driver admits, and that it gets back all that they held.
#include <gmock/gmock.h>

#include <functional>
#include <vector>

#include "shared/oem_port_settings.h"
#include "shared/selectors_record.h"
#include "tests/usbdriver/kernel/device_fixture.h"

namespace test {
namespace {

using sim::Bytes;

// These tests open the driver under its various names, as an ordinary user or an administrator,
// and check who is admitted, how many, and what remains after a close or the end of a process. The
// later ones deal with a firmware update, which turns away new handles other than the updater's
// and cuts older ones off from the device. Refusals tell their reasons apart:
// STATUS_DELETE_PENDING stands for an update, STATUS_ACCESS_DENIED for missing rights. The
// device's control log is cleared before the forbidden requests, so an empty log afterwards proves
// that none got through.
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
    // The updater's name is among the cases, and an ordinary user would be refused it whatever its
    // spelling.
    sim::Process process(sim::Token::administrator());
    // Taken before the first handle is opened, and compared after every case, so that a leak is
    // reported with the name that caused it.
    const size_t resources = bench.machine().resourcesInUse();
    for (const auto& [name, expected] : cases) {
        DeviceHandle handle(process, device.path() + name);
        EXPECT_EQ(handle.openStatus(), expected) << name;
        if (handle.isOpen()) {
            // Closed by hand because the destructor would run only at the end of the round, after
            // the counts have been compared.
            handle.close();
        }
        EXPECT_EQ(bench.machine().resourcesInUse(), resources) << name;
        // With no request under way the count rests at one. A refused open that kept its share
        // would leave it at two.
        EXPECT_EQ(extensionOf(device).ioCount(), 1) << name;
    }
}

// Fills each kind up to its limit, so that of the stream handles 64 open and the 65th is refused.
// Another status than the expected one would mean that some other check turned it away.
TEST(Handles, OfALimitedKindAreRefusedUntilOneIsClosed) {
    // A real-time handle beyond the device's 64 clients could attach nothing.
    const std::tuple<std::string, size_t, NTSTATUS> cases[] = {{"", 16, STATUS_INVALID_PARAMETER},
                                                               {kControlFile, 4, STATUS_NO_MORE_FILES},
                                                               {kIoFile, 64, STATUS_NO_MORE_FILES}};
    for (const auto& [name, limit, refusal] : cases) {
        Bench bench;
        const std::string path = bench.plug(sim::kClassDuplex).path() + name;
        sim::Process process;
        std::vector<DeviceHandle> handles;
        while (handles.size() < limit) {
            ASSERT_TRUE(handles.emplace_back(process, path).isOpen());
        }
        EXPECT_EQ(DeviceHandle(process, path).openStatus(), refusal);
        // One from the middle, the ninth of 16 for instance, so that the driver must find a free
        // place wherever it lies and not just at the end.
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
    // A constant added to the survivor's pattern would spoil it, so a flawless pattern later on
    // also shows that the driver no longer plays what the ended process left behind.
    doomed.playConstant(0x100);
    survivor.start();
    doomed.start();
    bench.sleep(50ms);
    sim::Process heir;
    // Windows reports a handle as closed to the driver when the last duplicate goes. With this one
    // in another process, the driver gets no such notice when the owner ends and has to let go of
    // its memory by other means.
    DeviceHandle inherited = doomed.io().duplicateInto(heir);

    doomed.exit();
    EXPECT_TRUE(playsFlawlessly(bench, device));
    inherited.close();
    // Looked at once more because the late close runs its own clean-up, for a client whose process
    // is long gone, while the survivor goes on streaming.
    EXPECT_TRUE(playsFlawlessly(bench, device));
}

// A wait that broke off when its thread is killed would let the request run in the middle of the
// format change. The request must stay in line and be carried out in its turn.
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
    // Gives the change time to begin and take its turn, but not to finish. The request that
    // follows then finds the device busy.
    bench.sleep(1ms);
    // Stands for "not yet returned": the thread writes over it when its request comes back.
    NTSTATUS status = STATUS_PENDING;
    killed.createThread([&] { status = waiting.set(ZKIOCTL_GET_DRIVER_VERSION, uint32_t{}); });
    bench.sleep(1ms);
    // Without this the test could pass with a request that never had to wait.
    ASSERT_EQ(status, STATUS_PENDING);

    killed.exit();
    // Read straight after the exit with no pause between, so the end of the process itself has to
    // last until the waiting request is through.
    EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST(Handles, APreparedFirmwareUpdateAdmitsOnlyTheUpdaterAndSilencesTheWorkThread) {
    // Pairs each way of preparing with the configuration it must leave: none for the firmware, the
    // first for the descriptor.
    const std::pair<uint32_t, uint8_t> cases[] = {{ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE, 0},
                                                  {ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR, 1}};
    for (const auto& [code, configuration] : cases) {
        Bench bench;
        BenchDevice& device = bench.plug(sim::kAnyDuplexProduct);
        // The client's process is an administrator's because it prepares the update and opens the
        // updater's handle itself.
        StreamingClient client(device.path(), Wake::Apc, sim::Token::administrator());
        client.start();
        bench.sleep(50ms);
        ASSERT_EQ(client.device().request(code).status, STATUS_SUCCESS);
        EXPECT_EQ(device.configuration(), configuration);
        // The client was never told to stop, so it is the preparation that must have ended the
        // transfers of the running stream.
        EXPECT_EQ(device.port().pendingTransfers(sim::kCaptureEndpoint), 0U);

        for (const std::string& name : {std::string(), kIoFile, kControlFile}) {
            // The same process is admitted under the updater's name just below, so its rights are
            // not what this refusal is about.
            EXPECT_EQ(DeviceHandle(client.process(), device.path() + name).openStatus(), STATUS_DELETE_PENDING);
        }
        EXPECT_TRUE(DeviceHandle(client.process(), device.path() + "\\FW_UPDATE").isOpen());

        // Posted straight to the work thread, past the checks that handles go through, since the
        // thread has to notice the update on its own.
        extensionOf(device).m_cWorkThread.post(WORK_CALL_REPLUG);
        bench.sleep(1s);
        // The one enumeration is that of the plug at the beginning. A replug would make it two.
        EXPECT_EQ(device.port().statistics().enumerations, 1U);
    }
}

// Started with the updater's flag, the device is as much under update as one whose update has been prepared: a user's
// handle would send it requests in the middle of the update, and system sound or the work thread could configure it.
TEST(Handles, ADeviceStartedByTheUpdaterAdmitsOnlyTheUpdaterAndOnlyForThoseWhoMayUpdate) {
    Bench bench;
    bench.machine().registry().setDword(Bench::serviceKey(), "FWUPDATER", 1);
    BenchDevice& device = bench.plug(sim::kAnyBulkProduct);
    sim::Process administrator(sim::Token::administrator());
    sim::Process user;
    // Drops what the start itself has asked of the device, so that the log can be required to stay
    // empty to the end of the attempts.
    device.controlLog().clear();
    const size_t resources = bench.machine().resourcesInUse();

    // The administrator goes through the same names as the user, since under an update even his
    // rights open nothing but the updater's handle.
    for (sim::Process* process : {&user, &administrator}) {
        for (const std::string& name : {std::string(), kIoFile, kControlFile}) {
            DeviceHandle handle(*process, device.path() + name);
            EXPECT_EQ(handle.openStatus(), STATUS_DELETE_PENDING) << name;
            // What the caller would go on to do with it.
            for (const uint32_t source : {0U, 1U}) {
                handle.tryProperty(ZKPROP_SET_CLOCK_SOURCE, source);
            }
        }
    }
    EXPECT_EQ(DeviceHandle(user, device.path() + "\\FW_UPDATE").openStatus(), STATUS_ACCESS_DENIED);
    extensionOf(device).m_cWorkThread.post(WORK_CALL_REPLUG);
    bench.sleep(1s);
    EXPECT_THAT(device.controlLog(), testing::IsEmpty());
    EXPECT_EQ(device.configuration(), 0);
    EXPECT_EQ(device.port().statistics().enumerations, 1U);
    EXPECT_EQ(bench.machine().resourcesInUse(), resources);

    // Opened last on purpose, after the log and the resources have been checked, because its own
    // request and the handle itself would count in both.
    DeviceHandle updating(administrator, device.path() + "\\FW_UPDATE");
    EXPECT_NE(updating.property(ZKPROP_GET_FIRMWARE_VERSION), 0U);
}

// The updater's handle passes where every other is refused and reaches the device in the middle of an update, so an
// ordinary user gets none, whether the update is yet to come or under way, and the device holds what it held.
TEST(Handles, ForTheUpdaterAreOnlyForThoseWhoMayPrepareAnUpdate) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    sim::Process administrator(sim::Token::administrator());
    sim::Process user;
    // Takes its baselines afresh at each call, so that it serves before the update as well as
    // during it, when the configuration has become 0.
    const auto refusesTheUser = [&](const char* when) {
        bench.machine().debugLog().clear();
        device.controlLog().clear();
        const size_t resources = bench.machine().resourcesInUse();
        const uint8_t configuration = device.configuration();
        DeviceHandle handle(user, device.path() + "\\FW_UPDATE");
        EXPECT_EQ(handle.openStatus(), STATUS_ACCESS_DENIED) << when;
        EXPECT_TRUE(bench.machine().debugLog().contains("FW_UPDATE refused")) << when;

        // What the user would go on to do with the handle.
        uint8_t controlBytes[] = {0xF0, 0x01, 0xF7};
        // The handle was refused, so these requests should find nothing to go through. They are
        // sent all the same, and the empty log below shows whether anything came of them.
        handle.request(ZKIOCTL_WRITE_CONTROL_BYTES, controlBytes, sizeof(controlBytes));
        handle.tryProperty(ZKPROP_RECONFIGURE);
        handle.close();
        EXPECT_EQ(bench.machine().resourcesInUse(), resources) << when;
        EXPECT_EQ(device.configuration(), configuration) << when;
        EXPECT_THAT(device.controlLog(), testing::IsEmpty()) << when;
    };

    refusesTheUser("before an update");
    // The handle is a temporary and closed again at the end of the statement, so the preparation
    // below does not meet it.
    EXPECT_TRUE(DeviceHandle(user, device.path() + kIoFile).isOpen()) << "no update has begun";

    // Stays open to the end of the test, so the second round runs while the preparing handle still
    // exists.
    const DeviceHandle preparing(administrator, device.path());
    ASSERT_EQ(preparing.request(ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE).status, STATUS_SUCCESS);
    refusesTheUser("during an update");
    EXPECT_EQ(device.configuration(), 0);
    // An unchanged configuration would not reveal a port that had been reset in between, so the
    // cycles are counted separately.
    EXPECT_EQ(device.port().statistics().cycles, 0U);
    EXPECT_TRUE(DeviceHandle(administrator, device.path() + "\\FW_UPDATE").isOpen());
}

// The updater has the device to itself: a handle opened before the update could otherwise configure the device, reset
// its port or send it requests in the middle of the update, and leave it unusable. The product keeps port settings,
// which the next start would clock into its codec.
TEST(Handles, ThoseOpenedBeforeAFirmwareUpdateNoLongerReachTheDevice) {
    Bench bench;
    BenchDevice& device = bench.plug({0x1346, 0x100A});
    StreamingClient client(device.path());
    client.start();
    sim::Process updater(sim::Token::administrator());
    // Opened before the preparation like the client's handles, but by an administrator. His
    // requests must be refused for the update, not for want of rights.
    DeviceHandle generic(updater, device.path());
    bench.sleep(300ms);
    // What the first start clocked into the codec, kept for comparison with the start after the
    // update.
    const std::vector<uint16_t> startingWords = device.midi().serialWords();
    ASSERT_FALSE(startingWords.empty());
    const auto portSettings = client.device().get<OemPortSettings>(ZKIOCTL_GET_PORT_SETTINGS);
    ASSERT_EQ(generic.request(ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE).status, STATUS_SUCCESS);
    DeviceHandle updating(updater, device.path() + "\\FW_UPDATE");
    // Cleared after the preparation, so that what the preparation itself caused does not count
    // against the requests below.
    device.controlLog().clear();
    client.resetStatistics();

    Bytes getVolume = {0xA1, 0x81, 0x01, 0x02, 0x00, 0x05, 0, 0, 0, 0};
    uint8_t controlBytes[] = {0xF0, 0x01, 0xF7};
    StreamFormat format = client.state().format;
    format.rate = 48000;
    // Nothing is sent while the table is built. The calls are made in the loop below, by way of
    // the client's two handles and the administrator's generic one.
    const std::pair<const char*, std::function<NTSTATUS()>> requests[] = {
        {"a format", [&] { return client.device().setFormat(format); }},
        {"the selectors",
         [&] {
             // The selectors are read first and written back unchanged. Reading is still allowed
             // during an update, so the refusal can only come from the write.
             return client.device().set(ZKIOCTL_SET_SELECTORS,
                                        *client.device().getLarge<SelectorsRecord>(ZKIOCTL_GET_SELECTORS));
         }},
        {"a new configuration", [&] { return client.device().tryProperty(ZKPROP_RECONFIGURE).status; }},
        {"the performance mode", [&] { return client.device().tryProperty(ZKPROP_SET_PERFORMANCE_MODE, 2).status; }},
        {"an attach", [&] { return client.attach(); }},
        {"a group", [&] { return client.io().set(ZKIOCTL_SET_FILE_GROUP, uint32_t{1}); }},
        {"the interrupt pipe",
         [&] { return client.device().request(ZKIOCTL_READ_INTERRUPT, getVolume.data(), 8).status; }},
        {"control bytes", [&] { return client.device().request(ZKIOCTL_WRITE_CONTROL_BYTES, controlBytes, 3).status; }},
        {"port settings",
         [&] {
             // Changes a copy, because the original is needed later to show that neither of the
             // two altered fields was kept.
             OemPortSettings changed = portSettings;
             changed.Port = 0x35;
             changed.VolumeLOut = 0x10;
             return client.device().set(ZKIOCTL_SET_PORT_SETTINGS, changed);
         }},
        {"the meters", [&] { return client.device().request(ZKIOCTL_LEVELINFOEX_ATTACH).status; }},
        {"the primary output",
         [&] { return client.io().tryProperty(ZKPROP_SET_PRIMARY_OUTPUT_FILE, 1, ZKIOCTL_SELECT_FILE).status; }},
        {"a control request",
         [&] { return generic.exchange(ZKIOCTL_VENDOR_OR_CLASS_REQUEST, getVolume.data(), getVolume.size()).status; }},
        {"a port cycle", [&] { return generic.request(ZKIOCTL_CYCLE_PORT).status; }},
        {"the children", [&] { return generic.request(ZKIOCTL_IoInvalidateDeviceRelations).status; }},
    };
    for (const auto& [what, send] : requests) {
        EXPECT_EQ(send(), STATUS_DELETE_PENDING) << what;
    }
    // A request could be refused and still have left work for later. The pause gives such work
    // time to show itself in the log, the port cycles or the configuration.
    bench.sleep(1s);
    EXPECT_THAT(device.controlLog(), testing::IsEmpty());
    EXPECT_EQ(device.port().statistics().cycles, 0U);
    EXPECT_EQ(device.configuration(), 0);
    // The client has not stopped its stream, yet no buffer may change hands since its statistics
    // were reset.
    EXPECT_EQ(client.switches(), 0U);
    EXPECT_EQ(client.device().streamState().format.rate, client.state().format.rate) << "what they may still read";
    // The refused write must not have reached the driver's own copy either, since the next start
    // would carry it to the device without any further request.
    const auto keptSettings = client.device().get<OemPortSettings>(ZKIOCTL_GET_PORT_SETTINGS);
    EXPECT_EQ(std::tuple(keptSettings.Port, keptSettings.VolumeLOut),
              std::tuple(portSettings.Port, portSettings.VolumeLOut));

    // The same bytes that were refused over the generic handle. Whether the product likes the
    // request is left open; what counts is that the update does not stop it, which the log
    // confirms.
    EXPECT_NE(updating.exchange(ZKIOCTL_VENDOR_OR_CLASS_REQUEST, getVolume.data(), getVolume.size()).status,
              STATUS_DELETE_PENDING);
    EXPECT_FALSE(device.controlLog().empty()) << "the updater's own requests reach the device";

    client.stop();
    // Just one of the client's two handles is closed here. The others stay open across the unplug,
    // so the driver has to keep its device object although the hardware is gone.
    client.device().close();
    device.unplug();
    EXPECT_EQ(device.node().state, sim::DeviceState::SurpriseRemoved);

    // The device object keeps the settings until the last handle has gone.
    client.io().close();
    generic.close();
    updating.close();
    // No handle to the old device object is left at this point, so the settings have had their
    // chance to be stored and the new start must fetch them from there.
    device.plug();
    StreamingClient next(device.path());
    next.start();
    bench.sleep(300ms);
    const std::vector<uint16_t> words = device.midi().serialWords();
    // Guards the step back from the end below, which would go past the beginning if fewer words
    // had arrived.
    ASSERT_GE(words.size(), startingWords.size());
    // Compares the tail alone, since earlier words may still be in the list. With 10 words at the
    // first start and 25 now, the last 10 are the ones that count.
    EXPECT_EQ(std::vector(words.end() - static_cast<ptrdiff_t>(startingWords.size()), words.end()), startingWords)
        << "the next start clocks in the settings that were kept before the update";
}

}  // namespace
}  // namespace test
