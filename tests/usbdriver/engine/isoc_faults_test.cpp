// Audio over isochronous pipes when the thread is late, a client hangs, or the device or the USB stack misbehaves.
#include <gmock/gmock.h>

#include <cstring>

#include "simulator/devices/layout.h"
#include "tests/support/system_sound.h"
#include "tests/usbdriver/engine/stream_rig.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Handshake;
using sim::Speed;

// Whether the first output only ever went forwards through the frames that the client numbered, or was silent.
::testing::AssertionResult playedNothingTwice(const std::vector<sim::AudioFrame>& recording) {
    int32_t last = 0;
    for (const sim::AudioFrame& frame : recording) {
        if (frame[0] != 0 && frame[0] <= last) {
            return ::testing::AssertionFailure() << "frame " << (frame[0] >> 8) << " came after " << (last >> 8);
        }
        last = std::max(last, frame[0]);
    }
    return ::testing::AssertionResult(last != 0) << "nothing was played";
}

// Counts on across the starts of the stream.
void playFrameNumbers(StreamingClient& client) {
    client.play([number = 0](uint64_t, uint32_t channel) mutable { return channel == 0 ? ++number << 8 : 0; });
}

// While one client hangs nothing is written early, so that the other's playback has the margin alone to live on.
TEST(LateThread, WithinTheMarginNothingIsLost) {
    for (const auto& [mode, lateness] : {std::pair{1U, 1ms}, {2U, 2ms}, {4U, 4ms}}) {
        StreamRig rig({.mode = mode});
        StreamingClient neighbour(rig.device.path());
        neighbour.playConstant(0);
        neighbour.start();
        rig.startAndSettle();
        rig.measure(10ms);
        for (int round = 0; round < 10; ++round) {
            if (round == 3) {
                neighbour.stall(200ms);
            }
            rig.realTimeThread().makeLate(lateness);
            rig.bench.sleep(21ms);
        }
        EXPECT_TRUE(rig.wasFlawless()) << "mode " << mode;
    }
}

// A client with a short period leaves the input's requests out of step with the output's. A new output request may then
// be due on the bus a single frame after the next wake.
TEST(LateThread, WithinTheMarginNothingIsLostWhereverTheRequestsEnd) {
    StreamRig rig({.mode = 6});
    rig.startAndSettle();
    rig.client.device().setPerformanceMode(1);
    StreamingClient visitor(rig.device.path());
    visitor.playConstant(0);
    for (int visit = 0; visit < 4; ++visit) {
        visitor.start();
        rig.bench.sleep(150ms + visit * 1ms);
        visitor.stop();
        rig.measure(120ms);
        for (int round = 0; round < 10; ++round) {
            rig.realTimeThread().makeLate(4ms);
            rig.bench.sleep(11ms);
        }
        EXPECT_TRUE(rig.wasFlawless()) << "visit " << visit;
    }
}

TEST(LateThread, TakesInputFromARequestInFlightOnlyIfTheStackHasDescribedIt) {
    for (const bool early : {false, true}) {
        StreamRig rig({.mode = 6});
        rig.device.port().faults().describesPacketsEarly = early;
        rig.startAndSettle();
        const auto& captured = rig.client.captureRing().mFramesWritten;
        const auto awaitPass = [&] {
            const uint32_t before = captured;
            rig.bench.machine().sleepUntil([&] { return captured != before; }, 50ms, 100us);
            return captured - before;
        };
        rig.measure(20ms);
        awaitPass();
        rig.realTimeThread().makeLate(13ms);

        EXPECT_EQ(awaitPass(), early ? 13U * 48 : 10U * 48);
        rig.bench.sleep(50ms);
        EXPECT_TRUE(rig.wasFlawless());
    }
}

// The first request comes back while its starter still owes the others, as it may on another processor.
TEST(LateThread, ThatStartsAPlaybackOnlyStreamTakesOverTheCompletionsThatItMissed) {
    // Only some schedules interrupt the starter between two of its requests.
    for (uint64_t seed = 1; seed <= 50; ++seed) {
        StreamRig rig({.id = sim::kClassPlaybackOnly, .machine = {.seed = seed, .jitter = 100us}});
        sim::Machine& machine = rig.bench.machine();
        const auto inFlight = [&] { return rig.device.port().pendingTransfers(sim::kPlaybackEndpoint); };
        sim::Thread& starter = machine.spawn("starter", [&] { rig.client.start(); });
        ASSERT_TRUE(machine.sleepUntil([&] { return inFlight() != 0; }, 1s, 5us));
        if (inFlight() == 3) {
            machine.join(starter);
            continue;
        }
        starter.makeLate(40ms);
        machine.join(starter);

        rig.bench.sleep(kSettlingTime);
        EXPECT_TRUE(rig.staysFlawless());
        rig.bench.sleep(500us - machine.now() % 1ms + 1ms);
        EXPECT_EQ(inFlight(), 3U);
        return;
    }
    FAIL() << "no schedule interrupted the starter";
}

TEST(LateThread, PastTheMarginTheOutputHasAGapAndTheInputNone) {
    StreamRig rig({.mode = 2});
    rig.startAndSettle();
    rig.notifications();
    rig.measure(10ms);
    rig.realTimeThread().makeLate(15ms);
    rig.bench.sleep(150ms);

    EXPECT_TRUE(rig.client.captured().flawless()) << rig.client.captured();
    EXPECT_GT(rig.device.audio().played().silentFrames, 0U);
    EXPECT_EQ(rig.device.audio().played().wrongFrames, 0U);
    EXPECT_EQ(rig.notifications(), 0U);
    EXPECT_TRUE(rig.staysFlawless());
}

// Output that had simply gone on later would reach the device late for the rest of the session, and every overdub
// with it.
TEST(LateThread, PastTheOutputsRequestsTheStreamStartsAgainWithTheRoundTripThatWasReported) {
    constexpr uint32_t kDeviceDelay = 48;
    for (const Speed speed : {Speed::Full, Speed::High}) {
        StreamRig rig({.speed = speed, .mode = 4});
        rig.device.audio().loopBack();
        rig.startAndSettle();
        rig.notifications();
        rig.realTimeThread().makeLate(35ms);
        rig.bench.sleep(2 * kSettlingTime);

        EXPECT_EQ(rig.logged("initNextTransactionOut to late"), 1U);
        EXPECT_EQ(rig.notifications(), STC_STREAM_STARTED);
        ASSERT_TRUE(rig.staysFlawless(300ms));
        EXPECT_EQ(rig.client.roundTrip(), rig.client.state().latencySum + kDeviceDelay);
    }
}

// The thread may be held up anywhere in its pass, and only some schedules stop it between taking a request's frame and
// sending the request. Held up for longer than the stack looks back, it sends one that the stack refuses.
TEST(LateThread, PastAllRequestsTheStreamStartsAgainOnce) {
    constexpr uint64_t kSchedules = 8;
    for (const sim::Duration lateness : {12ms, 200ms, 1500ms}) {
        for (uint64_t schedule = 0; schedule < kSchedules; ++schedule) {
            StreamRig rig({.speed = Speed::High, .mode = 1, .machine = {.seed = sim::defaultSeed() + schedule}});
            rig.startAndSettle();
            rig.notifications();
            rig.realTimeThread().makeLate(lateness);
            rig.bench.sleep(lateness + 2 * kSettlingTime);

            EXPECT_EQ(rig.notifications(), STC_STREAM_STARTED);
            EXPECT_EQ(rig.logged("USB: start stream"), 2U);
            EXPECT_TRUE(rig.staysFlawless());
        }
    }
}

TEST(NoAudioTwice, WhateverInterruptsTheStream) {
    for (const sim::UsbId id : {sim::kClassDuplex, sim::kClassPlaybackOnly}) {
        // Eight channels make the ring short enough to come round during the stall.
        StreamRig rig({.id = id, .speed = Speed::High, .format = {96000, 8, 24, 8, 24}});
        playFrameNumbers(rig.client);
        rig.device.audio().startRecording();
        rig.startAndSettle();

        rig.client.stall(200ms);
        rig.bench.sleep(250ms);
        rig.realTimeThread().makeLate(15ms);
        rig.bench.sleep(50ms);
        rig.client.stop();
        rig.bench.sleep(50ms);
        rig.client.start();
        rig.bench.sleep(50ms);
        rig.client.device().property(ZKPROP_RECONFIGURE);
        rig.bench.sleep(100ms);
        EXPECT_TRUE(playedNothingTwice(rig.device.audio().recording())) << sim::toString(id);
    }
}

TEST(BadPackets, AreMadeUpWithSilenceAndKeepTheTiming) {
    constexpr uint32_t kPackets = 3;
    constexpr size_t kFrameBytes = 6;
    struct Case {
        const char* name;
        std::function<void(sim::Faults&)> strike;
        uint64_t silentFrames;
    };
    const Case kCases[] = {
        {"empty", [](sim::Faults& f) { f.resizePackets(sim::kCaptureEndpoint, 0, kPackets); }, kPackets * 48},
        {"short", [](sim::Faults& f) { f.resizePackets(sim::kCaptureEndpoint, 10 * kFrameBytes + 1, kPackets); },
         kPackets * 38},
        {"damaged", [](sim::Faults& f) { f.failPackets(sim::kCaptureEndpoint, Handshake::Corrupt, kPackets); },
         kPackets * 48},
        {"too long", [](sim::Faults& f) { f.resizePackets(sim::kCaptureEndpoint, 60 * kFrameBytes, kPackets); }, 0},
    };
    for (const Case& bad : kCases) {
        SCOPED_TRACE(bad.name);
        StreamRig rig;
        rig.startAndSettle();
        rig.measure(20ms);
        bad.strike(rig.device.faults());
        rig.bench.sleep(200ms);

        EXPECT_EQ(rig.client.captured().silentFrames, bad.silentFrames);
        EXPECT_EQ(rig.client.captured().wrongFrames, 0U);
        EXPECT_TRUE(rig.device.audio().played().flawless());
        EXPECT_EQ(rig.device.audio().statistics().underruns + rig.device.audio().statistics().overflows, 0U);
    }
}

TEST(BadPackets, PaddingOfTheWidestStreamOverrunsNoBuffer) {
    StreamRig rig({sim::kClassWide, Speed::High, {192000, 32, 24, 2, 16}, 6});
    rig.device.faults().resizePackets(sim::kCaptureEndpoint, 1, 160);
    rig.client.start();
    rig.bench.sleep(60ms);
    // The client joins once the capture has begun, and so hears the padding from there on.
    const std::optional<uint32_t> joinedAt = rig.client.lastStart().firstPlayed;
    ASSERT_TRUE(joinedAt.has_value());
    EXPECT_LT(*joinedAt, 160U * 24);
    EXPECT_EQ(rig.client.captured().silentFrames, 160U * 24 - *joinedAt);
    EXPECT_EQ(rig.client.captured().wrongFrames, 0U);
}

TEST(BadPackets, TooManyBreakTheStreamOfTheProductsThatHaveALimit) {
    struct Case {
        sim::UsbId id;
        uint32_t packets;
        bool breaks;
    };
    constexpr sim::UsbId kWithDigitalInput{0x0A4A, 0x0002};
    constexpr Case kCases[] = {
        {kWithDigitalInput, 40, false},      {kWithDigitalInput, 41, true},   {sim::kAnyDuplexProduct, 320, false},
        {sim::kAnyDuplexProduct, 321, true}, {sim::kClassDuplex, 500, false},
    };
    for (const Case& row : kCases) {
        StreamRig rig({.id = row.id});
        rig.startAndSettle();
        rig.notifications();
        rig.device.faults().resizePackets(sim::kCaptureEndpoint, 0, row.packets);
        rig.bench.sleep(800ms);
        EXPECT_EQ(rig.notifications(), row.breaks ? STC_STREAM_BROKEN : 0)
            << sim::toString(row.id) << ", " << row.packets << " packets";
    }
}

TEST(BadPackets, TooManyMakeTwoProductsLeaveTheBusAndComeBack) {
    StreamRig rig({.id = {0x0A4A, 0x6A02}, .speed = Speed::High});
    rig.startAndSettle();
    rig.device.faults().resizePackets(sim::kCaptureEndpoint, 0, 41);
    rig.bench.sleep(1s);
    EXPECT_EQ(rig.device.port().statistics().enumerations, 2U);
}

TEST(FailedRequests, ADeviceThatIsGoneOrSilentGetsNoMoreOfThem) {
    const std::function<void(BenchDevice&)> kFaults[] = {
        [](BenchDevice& d) { d.faults().failPackets(sim::kCaptureEndpoint, Handshake::Silent, 20); },
        [](BenchDevice& d) { d.port().faults().requests[sim::kCaptureEndpoint] = {STATUS_DEVICE_NOT_CONNECTED}; },
        [](BenchDevice& d) {
            d.port().faults().requests[sim::kPlaybackEndpoint] = {STATUS_INVALID_PARAMETER, 1, false};
        },
        [](BenchDevice& d) { d.port().faults().busTimeStatus = STATUS_UNSUCCESSFUL; },
    };
    for (const auto& strike : kFaults) {
        SCOPED_TRACE(&strike - kFaults);
        StreamRig rig;
        rig.startAndSettle();
        strike(rig.device);
        rig.bench.sleep(200ms);
        rig.device.port().faults() = {};

        rig.client.stop();
        EXPECT_FALSE(NT_SUCCESS(rig.client.attach())) << "the client would wait for its periods for ever";
        EXPECT_EQ(rig.device.port().pendingTransfers(sim::kCaptureEndpoint), 0U);
        EXPECT_EQ(rig.device.port().pendingTransfers(sim::kPlaybackEndpoint), 0U);
    }
}

TEST(FailedRequests, BringSilenceAndNotTheInputOfTheirLastRound) {
    StreamRig rig;
    rig.startAndSettle();
    rig.measure(20ms);
    rig.device.port().faults().requests[sim::kCaptureEndpoint] = {STATUS_UNSUCCESSFUL};
    rig.bench.sleep(100ms);
    EXPECT_EQ(rig.client.captured().silentFrames, 5U * 48);
    EXPECT_EQ(rig.client.captured().wrongFrames, 0U);
}

// Requests that the stack fails before their frames have come: each one's stretch is silence, in its place, and not a
// frame goes missing. Such a request keeps its block until the bus has passed it, so its replacement may find none. A
// stack may also refuse a request within the call, and then the stream must go on just the same: a run of refusals is
// longer than the requests that a stream keeps in flight.
TEST(FailedRequests, InARowBringSilenceInTheirPlaceAndAreAllReplaced) {
    struct Case {
        sim::UsbId id;
        uint8_t endpoint;
        uint32_t requests;
        uint32_t msPerRequest;  // Input follows the client's period; output requests are always the longest.
        bool refused;
    };
    constexpr Case kCases[] = {
        {sim::kClassDuplex, sim::kCaptureEndpoint, 2, 5, false},
        {sim::kClassDuplex, sim::kCaptureEndpoint, 5, 5, false},
        {sim::kClassDuplex, sim::kPlaybackEndpoint, 3, 10, false},
        {sim::kClassDuplex, sim::kCaptureEndpoint, 9, 5, true},
        {sim::kClassDuplex, sim::kPlaybackEndpoint, 5, 10, true},
        {sim::kClassPlaybackOnly, sim::kPlaybackEndpoint, 5, 5, false},
        {sim::kClassPlaybackOnly, sim::kPlaybackEndpoint, 4, 5, true},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(::testing::Message() << sim::toString(row.id) << ": " << row.requests << " on endpoint "
                                          << int{row.endpoint} << (row.refused ? ", refused" : ", failed"));
        StreamRig rig({.id = row.id});
        rig.startAndSettle();
        rig.notifications();
        rig.measure(20ms);
        rig.device.port().faults().requests[row.endpoint] = {STATUS_UNSUCCESSFUL, row.requests, !row.refused};
        rig.bench.sleep(300ms);

        const sim::PatternTally& tally =
            row.endpoint == sim::kCaptureEndpoint ? rig.client.captured() : rig.device.audio().played();
        EXPECT_EQ(tally.silentFrames, row.requests * row.msPerRequest * 48);
        EXPECT_EQ(tally.jumps, 0U);
        EXPECT_EQ(tally.wrongFrames, 0U);
        EXPECT_EQ(rig.notifications(), 0U);
        EXPECT_TRUE(rig.staysFlawless());
    }
}

// The stream's first requests are sent together, before its thread runs, and all of them may be refused.
TEST(FailedRequests, RefusedAsTheStreamStartsOnlyDelayItsAudio) {
    const std::pair<sim::UsbId, uint8_t> kPipes[] = {{sim::kClassPlaybackOnly, sim::kPlaybackEndpoint},
                                                     {sim::kClassDuplex, sim::kCaptureEndpoint},
                                                     {sim::kClassDuplex, sim::kPlaybackEndpoint}};
    for (const auto& [id, endpoint] : kPipes) {
        SCOPED_TRACE(::testing::Message() << sim::toString(id) << ", endpoint " << int{endpoint});
        StreamRig rig({.id = id});
        // As many as the stream keeps in flight.
        const uint32_t refusals = endpoint == sim::kCaptureEndpoint ? 9 : 3;
        rig.device.port().faults().requests[endpoint] = {STATUS_UNSUCCESSFUL, refusals, false};
        rig.startAndSettle();
        rig.notifications();
        EXPECT_EQ(rig.device.port().faults().requests[endpoint].count, 0U);
        EXPECT_TRUE(rig.staysFlawless());
        EXPECT_EQ(rig.notifications(), 0U);
    }
}

// Also when the stack refuses every request within the call: the driver gives up on the stream instead of sending them
// as fast as they come back.
TEST(FailedRequests, APipeOnWhichAllOfThemFailAtOnceBreaksTheStream) {
    constexpr uint32_t kFailures = 10'000;
    struct Case {
        sim::UsbId id;
        uint8_t endpoint;
        bool refused;
    };
    constexpr Case kCases[] = {{sim::kClassPlaybackOnly, sim::kPlaybackEndpoint, false},
                               {sim::kClassDuplex, sim::kCaptureEndpoint, false},
                               {sim::kAnyBulkProduct, sim::kKeepAliveEndpoint, false},
                               {sim::kClassPlaybackOnly, sim::kPlaybackEndpoint, true},
                               {sim::kClassDuplex, sim::kCaptureEndpoint, true},
                               {sim::kAnyBulkProduct, sim::kKeepAliveEndpoint, true}};
    for (const Case& row : kCases) {
        SCOPED_TRACE(sim::toString(row.id) + (row.refused ? ", refused" : ", failed"));
        StreamRig rig({.id = row.id, .speed = Speed::High});
        rig.startAndSettle();
        rig.notifications();
        sim::PortFaults::Requests& failures = rig.device.port().faults().requests[row.endpoint];
        failures = {STATUS_NO_SUCH_DEVICE, kFailures, !row.refused};
        rig.bench.sleep(1s);
        EXPECT_EQ(rig.notifications(), STC_STREAM_BROKEN);
        EXPECT_GT(failures.count, 0U) << "the driver sent requests until the stack was sound again";

        // The recovery has let the client go, and it starts over once the stack is sound again.
        rig.device.port().faults() = {};
        rig.client.stop();
        rig.client.start();
        rig.bench.sleep(kSettlingTime);
        EXPECT_TRUE(rig.staysFlawless());
    }
}

// A USB Audio class device whose asynchronous output tells its clock through the endpoint 0x83, a new value every
// 2^refresh frames, and at high speed also captures.
sim::Product asynchronousClassDevice(Speed speed, uint8_t refresh) {
    const std::vector<sim::Format> formats = {{2, 24, {44100, 48000}}};
    const std::vector<sim::Format> inputs = speed == Speed::High ? formats : std::vector<sim::Format>{};
    return {{0xFFFE, 0x0100},
            sim::Family::AudioClass,
            sim::Speeds::Both,
            {{formats, inputs}},
            0,
            sim::Dialect::Compliant,
            {.playback = 0x01, .capture = 0x82, .feedback = 0x83, .refresh = refresh}};
}

// A stretch of feedback values that are wrong, or no values at all, costs no more than its own length: a tenth of a
// second after the values are true again, the device plays the client's unbroken pattern, and the client and the
// system's sound capture the device's, without a word that the stream broke. Values just inside the window of
// plausible ones are followed while they last, and what they piled up must not be carried into the time after.
TEST(BadFeedback, CostsNoMoreThanItsOwnStretch) {
    constexpr uint8_t kFeedbackEndpoint = 0x83;
    const auto scaled = [](uint32_t percent) {
        return [percent](sim::Bytes& packet) {
            uint32_t value = 0;
            std::memcpy(&value, packet.data(), std::min(packet.size(), sizeof(value)));
            value = static_cast<uint32_t>(uint64_t{value} * percent / 100);
            std::memcpy(packet.data(), &value, std::min(packet.size(), sizeof(value)));
        };
    };
    const struct {
        const char* name;
        std::function<void(sim::Bytes&)> spoil;
    } kSpoils[] = {
        {"12 % high", scaled(112)},
        {"12 % low", scaled(88)},
        {"twice the rate", scaled(200)},
        {"half the rate", scaled(50)},
        {"0", [](sim::Bytes& packet) { std::ranges::fill(packet, 0); }},
        {"all ones", [](sim::Bytes& packet) { std::ranges::fill(packet, 0xFF); }},
        {"two bytes long", [](sim::Bytes& packet) { packet.resize(2); }},
    };
    const struct {
        const char* name;
        Speed speed;
        uint8_t refresh;
    } kStreams[] = {
        {"playback at full speed, a value every frame", Speed::Full, 0},
        {"playback at full speed, a value every 32 frames", Speed::Full, 5},
        {"duplex at high speed, a value every frame", Speed::High, 0},
        {"duplex at high speed, a value every 32 frames", Speed::High, 5},
    };
    for (const auto& spoil : kSpoils) {
        for (const auto& stream : kStreams) {
            SCOPED_TRACE(std::string(spoil.name) + ", " + stream.name);
            bool spoiling = false;
            Bench bench;
            installAdapter(bench);
            const bool duplex = stream.speed == Speed::High;
            bench.storeFormat({48000, duplex ? 2U : 0U, 24, 2, 24});
            BenchDevice& device = bench.add(asynchronousClassDevice(stream.speed, stream.refresh), stream.speed);
            device.audio().setDrift(200);
            device.audio().sendPattern();
            device.faults().tamperWithPacket = [&](uint8_t endpoint, Handshake&, sim::Bytes& packet) {
                if (spoiling && endpoint == kFeedbackEndpoint) {
                    spoil.spoil(packet);
                }
            };
            device.plug();
            // The system's sound records beside the client, where the device has inputs.
            SystemSound sound(device);
            if (duplex) {
                ASSERT_EQ(sound.record({.rate = 48000, .channels = 2, .bits = 24}), STATUS_SUCCESS);
            }
            StreamingClient client(device.path());
            client.start();
            bench.sleep(kSettlingTime);
            client.device().takeNotification();

            spoiling = true;
            bench.sleep(1500ms);
            spoiling = false;
            bench.sleep(100ms);
            device.audio().resetStatistics();
            client.resetStatistics();
            sound.resetStatistics();
            bench.sleep(1s);

            EXPECT_TRUE(device.audio().played().flawless()) << "played: " << device.audio().played();
            EXPECT_TRUE(device.audio().statistics().clean()) << device.audio().statistics();
            if (duplex) {
                EXPECT_TRUE(client.captured().flawless()) << "captured: " << client.captured();
                EXPECT_TRUE(sound.captured().flawless()) << "the system's sound captured: " << sound.captured();
            }
            EXPECT_EQ(client.device().takeNotification().what & STC_STREAM_BROKEN, 0U);
        }
    }
}

}  // namespace
}  // namespace test
