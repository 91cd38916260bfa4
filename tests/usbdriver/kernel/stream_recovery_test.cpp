// What becomes of a stream that has broken or fallen behind.
#include "tests/usbdriver/kernel/device_fixture.h"

namespace test {
namespace {

bool waitForBrokenStream(Bench& bench, StreamingClient& client) {
    return bench.machine().sleepUntil(
        [&] { return (client.device().takeNotification().what & STC_STREAM_BROKEN) != 0; }, 30s, 20ms);
}

TEST(StreamRecovery, ConfiguresTheDeviceAnewAndLetsItsClientsStartOver) {
    for (const sim::UsbId id : kOneOfEachFamily) {
        SCOPED_TRACE(sim::toString(id));
        Bench bench;
        BenchDevice& device = bench.plug(id);
        StreamingClient client(device.path());
        client.start();
        bench.sleep(50ms);
        device.controlLog().clear();
        extensionOf(device).irqlOnStreamBroken();
        ASSERT_TRUE(waitForBrokenStream(bench, client));
        EXPECT_EQ(countRequests(device, sim::RequestType::Standard, sim::kSetConfiguration), 2U);
        EXPECT_EQ(device.port().statistics().resets, 0U);
        EXPECT_EQ(device.port().pendingTransfers(sim::kPlaybackEndpoint), 0U);

        // The old client was detached, or its pattern would be added to the new one's.
        StreamingClient next(device.path());
        next.start();
        EXPECT_TRUE(playsFlawlessly(bench, device));
    }
}

TEST(StreamRecovery, ADeviceThatDoesNotAnswerIsResetIfItIsTheMakersAndElseGivenUp) {
    const struct {
        sim::UsbId id;
        NTSTATUS probeStatus;
        bool recovers;
    } cases[] = {
        {sim::kAnyDuplexProduct, STATUS_UNSUCCESSFUL, true},
        {sim::kAnyDuplexProduct, STATUS_NO_SUCH_DEVICE, false},
        {sim::kClassDuplex, STATUS_UNSUCCESSFUL, false},
    };
    for (const auto& [id, probeStatus, recovers] : cases) {
        SCOPED_TRACE(sim::toString(id));
        Bench bench;
        BenchDevice& device = bench.plug(id);
        StreamingClient client(device.path());
        client.start();
        bench.sleep(50ms);
        device.port().faults().requests[0] = {.status = probeStatus};
        extensionOf(device).irqlOnStreamBroken();
        ASSERT_TRUE(waitForBrokenStream(bench, client));

        EXPECT_EQ(device.port().statistics().resets, recovers ? 1U : 0U);
        EXPECT_EQ(DeviceHandle(client.process(), device.path() + kIoFile).isOpen(), recovers);
        if (recovers) {
            // The old client is still attached. A host that is slow to react must not keep the others waiting.
            client.playConstant(0);
            StreamingClient next(device.path());
            next.start();
            EXPECT_TRUE(playsFlawlessly(bench, device));
        }
    }
}

TEST(StreamRecovery, ADeviceThatRefusesItsConfigurationTakesNoClientUntilItHasOne) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    StreamingClient client(device.path());
    device.faults().failControl(0, sim::Handshake::Stall, sim::Faults::kForever);
    ASSERT_FALSE(NT_SUCCESS(client.device().tryProperty(ZKPROP_RECONFIGURE).status));
    device.faults().failControl(0, sim::Handshake::Stall, 0);
    EXPECT_EQ(client.attach(), STATUS_DEVICE_NOT_READY);

    client.device().property(ZKPROP_RECONFIGURE);
    client.start();
    EXPECT_TRUE(playsFlawlessly(bench, device));
}

TEST(StreamRecovery, ARestartIsForARunningStreamOnly) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    extensionOf(device).m_cWorkThread.post(WORK_RESTART_STREAM);
    bench.sleep(100ms);
    EXPECT_EQ(device.port().pendingTransfers(sim::kCaptureEndpoint), 0U);

    StreamingClient client(device.path());
    client.start();
    client.device().takeNotification();
    extensionOf(device).m_cWorkThread.post(WORK_RESTART_STREAM);
    EXPECT_TRUE(playsFlawlessly(bench, device));
    EXPECT_EQ(client.device().takeNotification().what, STC_STREAM_STARTED);
}

TEST(StreamRecovery, SystemSoundDoesNotResumeOverAClientThatStartedFirst) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    StreamingClient client(device.path());
    extensionOf(device).m_cWorkThread.post(WORK_RESUME_MME);
    bench.sleep(100ms);
    client.start();

    device.controlLog().clear();
    EXPECT_TRUE(playsFlawlessly(bench, device));
    EXPECT_EQ(countRequests(device, sim::RequestType::Standard, sim::kSetConfiguration), 0U);
}

}  // namespace
}  // namespace test
