// What a running host goes through when devices come and go, break down, or are changed by somebody else.
#include "asio/driver/private_requests.h"
#include "asio/driver/zk_asio_driver.h"
#include "shared/io_control.h"
#include "shared/versions.h"
#include "simulator/devices/layout.h"
#include "tests/asio/support/asio_fixture.h"

#include <dbt.h>

namespace test {
namespace {

using DeviceChanges = AsioTest;

// No call of a host leads to these parts of the driver.
const ZkDeviceProxy& currentDeviceOf(IASIO* driver) {
    return *static_cast<ZkAsioDriver*>(driver)->currentDevice();
}

// As a settings program would. The DLL's import is the way to the simulated driver.
void switchToExternalClock(const ZkDeviceProxy& device) {
    const auto send = reinterpret_cast<decltype(&DeviceIoControl)>(*findImportSlot(driverModule(), "DeviceIoControl"));
    DevicePropertyRequest request{.code = ZKPROP_SET_CLOCK_SOURCE};
    request.set(kClockSourceExternal);
    DWORD returned = 0;
    ASSERT_TRUE(send(device.deviceHandle(), ZKIOCTL_PROPERTY_REQUEST, &request, sizeof(request), &request,
                     sizeof(request), &returned, nullptr));
}

TEST_F(DeviceChanges, AStartedHostWaitsForADeviceAndSurvivesItsRemoval) {
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    sim::AudioDevice& stereo = plug(sim::kAnyDuplexProduct);
    for (int round = 0; round < 2; ++round) {
        const size_t before = host.switchCount();
        ASSERT_TRUE(pumpUntil([&] { return host.switchCount() > before; }));
        EXPECT_TRUE(listen(host).isFlawless());

        mRig.unplug(stereo);
        pump(100ms);
        const size_t afterRemoval = host.switchCount();
        pump(100ms);
        EXPECT_EQ(host.switchCount(), afterRemoval);
        EXPECT_EQ(host->canSampleRate(48000), ASE_NoClock);
        if (round == 0) {
            mRig.plug(stereo);
        }
    }
    EXPECT_EQ(host.resetRequests, 0);

    // The host's buffers do not fit this one.
    const size_t before = host.switchCount();
    plug(sim::kAnyBulkProduct);
    pump(300ms);
    EXPECT_EQ(host.resetRequests, 1);
    EXPECT_EQ(host.switchCount(), before);
    EXPECT_EQ(host.inputs(), 8);
}

TEST_F(DeviceChanges, ASecondDeviceTakesOverAndIsRemembered) {
    sim::AudioDevice& first = plug(sim::kAnyDuplexProduct);
    sim::AudioDevice* second = nullptr;
    {
        TestHost host;
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        second = &plug(sim::kAnyIsocProduct);
        EXPECT_TRUE(listen(host).isFlawless());
        EXPECT_EQ(storedDword(kSettingsKey, "CURRENT_DEV_PID"), sim::kAnyDuplexProduct.product);

        mRig.unplug(first);
        pump(100ms);
        EXPECT_TRUE(listen(host).isFlawless());
        EXPECT_EQ(storedDword(kSettingsKey, "CURRENT_DEV_PID"), sim::kAnyIsocProduct.product);
    }

    // On another port it has another instance number, and it is no longer the first in the list.
    mRig.unplug(*second);
    mRig.plug(first);
    plug(sim::kAnyIsocProduct);
    const TestHost host;
    EXPECT_EQ(storedDword(kSettingsKey, "CURRENT_DEV_PID"), sim::kAnyIsocProduct.product);
}

TEST_F(DeviceChanges, ADeviceThatTakesOverAtAnotherRateHasTheHostReset) {
    sim::AudioDevice& first = plug(sim::kClassDuplex);
    TestHost host;
    ASSERT_EQ(host->setSampleRate(48000), ASE_OK);
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    plug(sim::kAnyDuplexProduct);
    EXPECT_TRUE(listen(host).isFlawless());

    // The same channels and buffers, at 44.1 kHz.
    mRig.unplug(first);
    ASSERT_TRUE(pumpUntil([&] { return host.resetRequests == 1; }));
    EXPECT_EQ(host.rate(), 44100);
    EXPECT_EQ(std::tuple(host.inputs(), host.outputs(), host.bufferSize()), std::tuple(2, 2, 256));

    host->disposeBuffers();
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    const size_t reset = host.switchCount();
    EXPECT_TRUE(listen(host).isFlawless());
    const std::vector<BufferSwitch> switches = host.switches();
    ASSERT_GT(switches.size(), reset);
    for (size_t number = reset; number < switches.size(); ++number) {
        ASSERT_EQ(switches[number].time.sampleRate, 44100) << number;
    }
    EXPECT_EQ(host.resetRequests, 1);
}

TEST_F(DeviceChanges, ADeviceThatLeftAndReturnedUnseenIsOpenedAgain) {
    sim::AudioDevice& device = plug(sim::kAnyDuplexProduct);
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    mRig.unplug(device);
    ASSERT_TRUE(mRig.plug(device));
    EXPECT_TRUE(listen(host).isFlawless());
}

TEST_F(DeviceChanges, ADeviceThatArrivesBehindAMessageBoxStaysListed) {
    sim::AudioDevice& first = plug(sim::kAnyDuplexProduct);
    plug(sim::kAnyBulkProduct);
    TestHost host;
    host.acceptsMessages = false;
    ASSERT_EQ(host.createBuffers(), ASE_OK);

    mMessageBoxes.whileShown = [&] {
        mRig.plug(first);
        pump(50ms);
    };
    mRig.unplug(first);
    pump(50ms);
    EXPECT_EQ(mMessageBoxes.shown.size(), 1U);
    ZkAsioPrivateRequest request{.type = PrivateRequestType::CountDevices, .device = {}};
    host->future(kPrivateRequestSelector, &request);
    EXPECT_EQ(request.result, 2);
}

TEST_F(DeviceChanges, OtherClientsAreCounted) {
    plug(sim::kAnyDuplexProduct);
    const TestHost host;
    const ZkDeviceProxy& device = currentDeviceOf(host.operator->());
    const auto peersAndFiles = [&] { return std::pair(device.groupPeerCount(), device.fileCount()); };
    {
        const sim::AsioDriver second = secondClient();
        EXPECT_EQ(peersAndFiles(), std::pair(1U, 2U));
    }
    EXPECT_EQ(peersAndFiles(), std::pair(0U, 1U));
}

TEST_F(DeviceChanges, ARunningHostFollowsTheDigitalClock) {
    // The last one has fewer channels than the host at its new rate, so the host has to reset.
    const struct {
        sim::UsbId id;
        uint32_t rate;
        bool resets;
    } signals[] = {{{0x0A4A, 0x0002}, 48000, false},
                   {{0x0644, 0x8017}, 96000, false},
                   {{0x0A4A, 0xAFFE}, 96000, false},
                   {{0x0A4A, 0xD064}, 192000, true}};
    for (const auto& [id, rate, resets] : signals) {
        SCOPED_TRACE(sim::toString(id));
        mRig.storeParameter("ClockSource", kClockSourceInternal);
        sim::AudioDevice& device = plug(id);
        {
            TestHost host;
            host->setSampleRate(44100);
            ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            mRig.run([&] { device.registers().digitalInputRate = rate; });
            switchToExternalClock(currentDeviceOf(secondClient().get()));
            ASSERT_TRUE(pumpUntil([&] { return !host.rateMessages.empty() || host.resetRequests != 0; }));
            EXPECT_EQ(host.rateMessages, resets ? std::vector<double>{} : std::vector{static_cast<double>(rate)});
            ASSERT_EQ(host.resetRequests, resets ? 1 : 0);
            if (resets) {
                host->disposeBuffers();
                ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            }

            const Echo echo = listen(host, std::min(host.inputs(), host.outputs()) - 1);
            EXPECT_TRUE(echo.isFlawless()) << echo;
            EXPECT_EQ(host.rate(), rate);
            EXPECT_EQ(host->canSampleRate(44100), ASE_NoClock);
        }
        mRig.unplug(device);
    }
}

TEST_F(DeviceChanges, ABrokenStreamIsRestarted) {
    // The maker's device breaks its stream on too many empty packets, a class device when the stack fails its requests.
    // The duplex one comes first, since a device that only plays leaves a stored format without inputs behind.
    const std::pair<sim::UsbId, std::function<void(sim::Rig&, sim::AudioDevice&)>> breakdowns[] = {
        {sim::kClassDuplex,
         [](sim::Rig& rig, sim::AudioDevice& device) { rig.failTransfers(device, sim::kCaptureEndpoint, 100); }},
        {{0x0A4A, 0x0002},
         [](sim::Rig& rig, sim::AudioDevice& device) {
             rig.run([&] { device.faults().resizePackets(sim::kCaptureEndpoint, 1, 400); });
         }},
        {sim::kClassPlaybackOnly,
         [](sim::Rig& rig, sim::AudioDevice& device) { rig.failTransfers(device, sim::kPlaybackEndpoint, 10'000); }},
    };
    for (const auto& [id, breakDown] : breakdowns) {
        SCOPED_TRACE(sim::toString(id));
        sim::AudioDevice& device = plug(id);
        {
            TestHost host;
            ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            pump(300ms);
            breakDown(mRig, device);

            const auto restarted = [&] {
                const std::vector<BufferSwitch> switches = host.switches();
                return switches.back().time.samplePosition.value() < switches.size() * host.bufferSize();
            };
            ASSERT_TRUE(pumpUntil(restarted));
            pump(1s);
            mRig.run([&] { device.audio().resetStatistics(); });
            pump(500ms);
            sim::PatternTally played;
            mRig.run([&] { played = device.audio().played(); });
            EXPECT_TRUE(played.flawless()) << played;
            EXPECT_EQ(host.resetRequests, 0);
        }
        mRig.unplug(device);
    }
}

// While the host has not yet heard of the break, another client sets another rate or format. The device then comes
// back with buffers or a rate that the host's do not fit, and the host has to start again before it hears anything.
TEST_F(DeviceChanges, ADeviceThatComesBackFromABrokenStreamChangedHasTheHostResetOnce) {
    using Change = std::function<void(IASIO*)>;
    const Change otherRate = [](IASIO* other) { ASSERT_EQ(other->setSampleRate(48000), ASE_OK); };
    const Change otherChannels = [](IASIO* other) {
        StreamFormat wide = {44100, 8, 24, 8, 24, 0};
        other->future(kPrivateFormatSelector, &wide);
    };
    const auto failCapture = [](sim::Rig& rig, sim::AudioDevice& device) {
        rig.failTransfers(device, sim::kCaptureEndpoint, 100);
    };
    const struct {
        sim::UsbId id;
        uint32_t mode;
        std::function<void(sim::Rig&, sim::AudioDevice&)> breakDown;
        Change change;
    } cases[] = {
        {sim::kClassDuplex, 4, failCapture, otherRate},
        {sim::kClassDuplex, 1, failCapture, otherRate},
        {sim::kClassDuplex, 4, failCapture, otherChannels},
        // Its driver object starts it again by itself.
        {{0x0A4A, 0x0002},
         4,
         [](sim::Rig& rig, sim::AudioDevice& device) {
             rig.run([&] { device.faults().resizePackets(sim::kCaptureEndpoint, 1, 400); });
         },
         otherRate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << sim::toString(c.id) << " in mode " << c.mode);
        mRig.storeParameter("PerformanceMode", c.mode);
        sim::AudioDevice& device = plug(c.id);
        {
            TestHost host;
            ASSERT_EQ(host->setSampleRate(44100), ASE_OK);
            ASSERT_EQ(host.createBuffers({0, 1}, {0, 1}), ASE_OK);
            ASSERT_EQ(host->start(), ASE_OK);
            pump(300ms);
            std::optional<size_t> atReset;
            host.onResetRequest = [&] { atReset = host.switchCount(); };
            c.breakDown(mRig, device);
            mRig.sleep(300ms);
            c.change(secondClient().get());

            ASSERT_TRUE(pumpUntil([&] { return atReset.has_value(); }));
            pump(500ms);
            EXPECT_EQ(host.resetRequests, 1);
            EXPECT_EQ(host.switchCount(), atReset);
            for (const BufferSwitch& bufferSwitch : host.switches()) {
                ASSERT_EQ(bufferSwitch.time.sampleRate, 44100);
            }

            host->disposeBuffers();
            ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            const Echo echo = listen(host, 1);
            EXPECT_TRUE(echo.isFlawless()) << echo;
            EXPECT_EQ(host.resetRequests, 1);
        }
        mRig.unplug(device);
    }
}

TEST_F(DeviceChanges, AnotherClientChangesTheRateAndTheChannels) {
    plug(sim::kClassDuplex);
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    ASSERT_EQ(secondClient()->setSampleRate(48000), ASE_OK);
    EXPECT_TRUE(listen(host).isFlawless());
    EXPECT_EQ(host.rateMessages, std::vector<double>{48000});
    EXPECT_EQ(host.rate(), 48000);
    EXPECT_EQ(host.switches().back().time.sampleRate, 48000);

    // The rings become four times as wide as the host's buffers.
    StreamFormat wide = {48000, 8, 24, 8, 24, 0};
    secondClient()->future(kPrivateFormatSelector, &wide);
    EXPECT_TRUE(listen(host, 1).isFlawless());
    host.release();

    TestHost wideHost;
    ASSERT_EQ(wideHost.createBuffersAndStart(), ASE_OK);
    StreamFormat narrow = {48000, 2, 24, 2, 24, 0};
    secondClient()->future(kPrivateFormatSelector, &narrow);
    EXPECT_TRUE(listen(wideHost, 1).isFlawless());
    EXPECT_TRUE(wideHost.echo(7).delays.empty() && wideHost.echo(7).wrongFrames == 0) << wideHost.echo(7);
}

TEST_F(DeviceChanges, AnotherClientChangesThePerformanceMode) {
    // A class device waits for its host after the reset, and the maker's products go on with the buffers they have.
    for (const auto& [id, streamsOn] :
         {std::pair(sim::kClassDuplex, false), std::pair(sim::kAnyBulkProduct, true),
          std::pair(sim::UsbId{0x0A4A, 0x6A02}, true), std::pair(sim::UsbId{0x0A4A, 0xF1A0}, true)}) {
        SCOPED_TRACE(sim::toString(id));
        mRig.storeParameter("PerformanceMode", 4);
        sim::AudioDevice& device = plug(id);
        {
            TestHost host;
            ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            ZkAsioPrivateRequest request{.type = PrivateRequestType::SetPerformanceMode, .argument = 5, .device = {}};
            ASSERT_EQ(secondClient()->future(kPrivateRequestSelector, &request), ASE_OK);
            ASSERT_TRUE(pumpUntil([&] { return host.resetRequests == 1; }));
            EXPECT_EQ(host.bufferSize(), 512);
            EXPECT_EQ(listen(host).isFlawless(), streamsOn);
        }
        mRig.unplug(device);
    }
}

// A stopped host keeps the buffers and the latencies that it was given, and its output is still where they say.
TEST_F(DeviceChanges, AnotherClientChangesThePerformanceModeWhileTheHostIsStopped) {
    plug(sim::kAnyBulkProduct);
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    const Echo before = listen(host);
    ASSERT_TRUE(before.isFlawless()) << before;
    const std::pair<int32_t, int32_t> latencies = host.latencies();
    ASSERT_EQ(host->stop(), ASE_OK);

    ZkAsioPrivateRequest request{.type = PrivateRequestType::SetPerformanceMode, .argument = 5, .device = {}};
    ASSERT_EQ(secondClient()->future(kPrivateRequestSelector, &request), ASE_OK);
    pump(300ms);
    EXPECT_EQ(host.resetRequests, 0);

    ASSERT_EQ(host->start(), ASE_OK);
    const Echo after = listen(host);
    EXPECT_TRUE(after.isFlawless()) << after;
    EXPECT_EQ(after.delays, before.delays);
    EXPECT_EQ(host.latencies(), latencies);
}

TEST_F(DeviceChanges, BroadcastsAndStaleMessagesAreNotTrusted) {
    plug(sim::kAnyDuplexProduct);
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    HWND window = managerWindows().at(0);
    const uint32_t instance = storedDword(kSettingsKey, "CURRENT_DEV_DEVINST").value();
    const auto broadcast = [&](WPARAM event, uint32_t size, uint32_t named) {
        const uint32_t record[] = {size, 0, 0, 0, named};
        return SendMessageA(window, WM_DEVICECHANGE, event, size != 0 ? reinterpret_cast<LPARAM>(record) : 0);
    };

    EXPECT_EQ(broadcast(DBT_DEVICEQUERYREMOVE, 20, instance), BROADCAST_QUERY_DENY);
    EXPECT_NE(broadcast(DBT_DEVICEQUERYREMOVE, 20, instance + 1), BROADCAST_QUERY_DENY);
    broadcast(DBT_DEVICEREMOVECOMPLETE, 0, instance);
    broadcast(DBT_DEVICEREMOVECOMPLETE, 19, instance);
    for (const UINT message : {WM_USER + 1, WM_USER + 2, WM_USER + 3}) {
        SendMessageA(window, message, 96000, 0x1000);
    }
    EXPECT_TRUE(listen(host).isFlawless());

    broadcast(DBT_DEVICEREMOVECOMPLETE, 20, instance);
    EXPECT_TRUE(listen(host).delays.empty());
    broadcast(DBT_DEVICEARRIVAL, 20, instance);
    EXPECT_TRUE(listen(host).isFlawless());
}

TEST_F(DeviceChanges, ADriverOfAnotherVersionIsReportedAndNotUsed) {
    plug(sim::kAnyBulkProduct);
    uint32_t version = 0;
    const ImportPatch<decltype(DeviceIoControl)> otherDriver(
        driverModule(), "DeviceIoControl",
        [&](auto original, HANDLE handle, DWORD code, void* input, DWORD inputSize, void* output, auto... rest) {
            const BOOL result = original(handle, code, input, inputSize, output, rest...);
            if (code == ZKIOCTL_GET_INTERFACE_VERSION) {
                *static_cast<uint32_t*>(output) = version;
            }
            return result;
        });
    for (const uint32_t reported : {ZK_INTERFACE_VERSION - 1, ZK_INTERFACE_VERSION + 1}) {
        version = reported;
        TestHost host;
        EXPECT_EQ(host.createBuffersAndStart(), ASE_HWMalfunction);
        EXPECT_EQ(host->canSampleRate(44100), ASE_NoClock);
        pump(100ms);
        EXPECT_EQ(host.switchCount(), 0U);
    }
    const std::vector<std::string> expected = {
        "Error: There is a old USB driver installed. Please install the corresponding new USB driver.",
        "Error: There is a newer USB driver installed. Please install the corresponding new ASIO driver."};
    EXPECT_EQ(mMessageBoxes.shown, expected);
}

}  // namespace
}  // namespace test
