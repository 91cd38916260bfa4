// What becomes of a stream that has broken or fallen behind.
#include <functional>
#include <string>
#include <tuple>

#include "tests/support/studio.h"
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
        StreamingDevice streaming(id);
        auto& [bench, device, client] = streaming;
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

// A stream breaks on several pipes at once, or again while it is being mended. Recovering twice would break the stream
// that the clients have started again in the meantime.
TEST(StreamRecovery, RunsOnceForBreaksThatComeWhileItIsPending) {
    const std::pair<const char*, std::function<void(Bench&, ZkKernelDevice&)>> kCases[] = {
        {"queued",
         [](Bench& bench, ZkKernelDevice& driver) {
             // The recovery waits for the lock.
             const KernelDispatchLock lock(driver);
             driver.irqlOnStreamBroken();
             bench.sleep(10ms);
             driver.irqlOnStreamBroken();
         }},
        {"running",
         [](Bench& bench, ZkKernelDevice& driver) {
             const sim::DebugLog& log = bench.machine().debugLog();
             driver.irqlOnStreamBroken();
             ASSERT_TRUE(bench.machine().sleepUntil(
                 [&] { return log.contains("ENTER KernelThreadBank::doHandleStreamBroken"); }, 1s, 10us));
             ASSERT_FALSE(log.contains("EXIT KernelThreadBank::doHandleStreamBroken"));
             driver.irqlOnStreamBroken();
         }},
    };
    for (const auto& [when, breakTwice] : kCases) {
        SCOPED_TRACE(when);
        Bench bench;
        BenchDevice& device = bench.plug(sim::kClassDuplex);
        StreamingClient client(device.path());
        client.start();
        bench.sleep(50ms);
        device.controlLog().clear();
        breakTwice(bench, extensionOf(device));
        ASSERT_TRUE(waitForBrokenStream(bench, client));

        StreamingClient next(device.path());
        next.start();
        EXPECT_TRUE(playsFlawlessly(bench, device));
        EXPECT_EQ(countRequests(device, sim::RequestType::Standard, sim::kSetConfiguration), 2U);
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
        StreamingDevice streaming(id);
        auto& [bench, device, client] = streaming;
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

// The stop has to let go of the lock before it waits for the thread that is to end.
TEST(StreamRecovery, APlugAndPlayStopCompletesWhileARecoveryWaitsForTheLock) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    StreamingClient client(device.path());
    client.start();
    bench.sleep(50ms);
    ZkKernelDevice& driver = extensionOf(device);
    device.controlLog().clear();
    sim::Thread* stop = nullptr;
    {
        // The stop comes first to the lock, and the recovery after it.
        const KernelDispatchLock lock(driver);
        stop = &bench.machine().spawn("stop", [&] { bench.machine().plugAndPlay().stop(device.node(), false); });
        bench.sleep(10ms);
        driver.irqlOnStreamBroken();
        bench.sleep(10ms);
    }
    bench.machine().join(*stop);
    EXPECT_EQ(device.node().state, sim::DeviceState::Stopped);
    EXPECT_TRUE(bench.machine().realTimeThreads().empty());
    EXPECT_EQ(countRequests(device, sim::RequestType::Standard, sim::kSetConfiguration), 1U)
        << "The recovery found the device stopping, and left it unconfigured.";
}

TEST(StreamRecovery, AStopAfterAHardwareErrorEndsTheStreamOnEveryPipe) {
    for (const sim::UsbId id : kOneOfEachFamily) {
        SCOPED_TRACE(sim::toString(id));
        StreamingDevice streaming(id);
        auto& [bench, device, client] = streaming;
        extensionOf(device).m_cWorkThread.post(WORK_STOP_STREAM_AFTER_HW_ERROR);
        bench.sleep(50ms);

        for (const uint8_t endpoint :
             {sim::kCaptureEndpoint, sim::kPlaybackEndpoint, sim::kFeedbackEndpoint, sim::kKeepAliveEndpoint}) {
            EXPECT_EQ(device.port().pendingTransfers(endpoint), 0U) << "endpoint " << int{endpoint};
        }
        client.resetStatistics();
        bench.sleep(50ms);
        EXPECT_EQ(client.switches(), 0U);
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

// A stream that was stopped to set the device up anew, and whose device then does not take the rate, is as broken as
// one that broke on the bus: its client is told so, and its host's next start asks the device again. The device keeps
// silent at the rate, or refuses it and answers with another one, until it takes it again.
TEST(StreamRecovery, AStreamThatTheDeviceWillNotStartAgainIsBrokenForItsClients) {
    const auto reconfigure = [](StreamingDevice& streaming) { streaming.client.device().property(ZKPROP_RECONFIGURE); };
    const auto restartFromTheWorkThread = [](StreamingDevice& streaming) {
        extensionOf(streaming.device).m_cWorkThread.post(WORK_RESTART_STREAM);
    };
    // Another application's rate is refused too, and then the device does not take the old one again either.
    const auto changeRate = [](StreamingDevice& streaming) {
        StreamFormat format = streaming.client.device().streamState().format;
        format.rate = format.rate == 44100 ? 48000 : 44100;
        sim::Process other;
        EXPECT_FALSE(NT_SUCCESS(DeviceHandle(other, streaming.device.path()).setFormat(format)));
    };
    // Only a product that takes its rate at every start is asked it again by a restart.
    const std::tuple<const char*, sim::UsbId, std::function<void(StreamingDevice&)>> kRestarts[] = {
        {"reconfigured", sim::kClassDuplex, reconfigure},
        {"reconfigured", {0x0A4A, 0x6A02}, reconfigure},
        {"restarted", {0x0A4A, 0x6A02}, restartFromTheWorkThread},
        {"given another rate", sim::kClassDuplex, changeRate},
    };
    constexpr uint8_t kGetCurrent = 0x81;
    constexpr uint32_t kOtherRate = 8000;
    for (const auto& [what, id, restart] : kRestarts) {
        for (const sim::Handshake refusal : {sim::Handshake::Nak, sim::Handshake::Stall}) {
            SCOPED_TRACE(std::string(what) + " " + sim::toString(id) +
                         (refusal == sim::Handshake::Nak ? " silent" : " refusing"));
            // Declared first, since the device asks its tamperer to the end.
            bool refusing = true;
            size_t refused = 0;
            StreamingDevice streaming(id);
            auto& [bench, device, client] = streaming;
            device.faults().tamperWithControl = [&](const sim::SetupPacket& setup, sim::Handshake& handshake,
                                                    sim::Bytes& answer) {
                if (!refusing || setup.type != sim::RequestType::Class || setup.value != 0x0100) {
                    return;
                }
                ++refused;
                if (refusal == sim::Handshake::Stall && setup.request == kGetCurrent) {
                    for (size_t byte = 0; byte < answer.size(); ++byte) {
                        answer[byte] = static_cast<uint8_t>(kOtherRate >> (8 * byte));
                    }
                } else {
                    handshake = refusal;
                }
            };
            client.device().takeNotification();
            restart(streaming);
            EXPECT_TRUE(waitForBrokenStream(bench, client)) << bench.machine().debugLog().tail(20);
            EXPECT_GT(refused, 0U);

            refusing = false;
            client.stop();
            client.start();
            EXPECT_TRUE(playsFlawlessly(bench, device));
        }
    }
}

// A signal at the digital input takes this product to its rate, and the product halves its channels as its rate
// doubles. The recovery measures the signal, and then the device does not answer when it is asked about its receiver.
// The next client must still find a format that the device streams.
TEST(StreamRecovery, KeepsTheChannelsThatTheDigitalInputsRateAllowsWhenTheDeviceStopsAnsweringHalfway) {
    constexpr sim::UsbId kChannelsByRateProduct{0x0A4A, 0xD064};
    constexpr uint16_t kDigitalInput = 0;
    // Declared first, since the device asks its tamperer to the end.
    bool answering = true;
    uint32_t questions = 0;
    Bench bench;
    bench.storeFormat({48000, 32, 24, 32, 24});
    BenchDevice& device = bench.add(kChannelsByRateProduct);
    Studio studio(bench, device);
    device.plug();
    ASSERT_TRUE(studio.start(48000));
    device.faults().tamperWithControl = [&](const sim::SetupPacket& setup, sim::Handshake& handshake, sim::Bytes&) {
        if (!answering && setup.type == sim::RequestType::Class && setup.in && setup.value == 0x0100 &&
            setup.index == kDigitalInput && ++questions > 1) {
            handshake = sim::Handshake::Stall;
        }
    };

    device.registers().digitalInputRate = 96000;
    answering = false;
    extensionOf(device).irqlOnStreamBroken();
    ASSERT_TRUE(waitForBrokenStream(bench, *studio.client));
    answering = true;
    ASSERT_GT(questions, 1U);

    // System sound asks for the rate that it had, which the device no longer follows.
    studio.start();
    ASSERT_TRUE(studio.client.has_value());
    StreamingClient& client = *studio.client;
    EXPECT_EQ(client.state().format.rate, 96000U);
    EXPECT_EQ(client.state().format.inChannels, 16U);
    bench.sleep(250ms);
    client.resetStatistics();
    bench.sleep(50ms);
    EXPECT_TRUE(client.captured().flawless()) << client.captured();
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
