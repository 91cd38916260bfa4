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

        // The old client was detached, or a new one would not be the first and start the stream.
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
            client.stop();
            client.start();
            EXPECT_TRUE(playsFlawlessly(bench, device));
        }
    }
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
