// When a stream starts and stops, what the device is told before, and changes of rate and format.
#include <gmock/gmock.h>

#include <tuple>
#include <utility>

#include "shared/fixed_format.h"
#include "simulator/devices/layout.h"
#include "tests/usbdriver/engine/stream_rig.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Speed;
using ::testing::ElementsAreArray;

struct SetRequest {
    uint16_t value;
    uint16_t index;
    sim::Bytes data;

    bool operator==(const SetRequest&) const = default;

    friend void PrintTo(const SetRequest& request, std::ostream* out) {
        *out << std::hex << request.value << "/" << request.index << std::dec << ::testing::PrintToString(request.data);
    }
};

// The SET_CUR requests of the audio class since the last call.
std::vector<SetRequest> takeSetRequests(BenchDevice& device) {
    std::vector<SetRequest> requests;
    for (const sim::ControlRequest& request : std::exchange(device.controlLog(), {})) {
        if (request.setup.type == sim::RequestType::Class && !request.setup.in) {
            requests.push_back({request.setup.value, request.setup.index, request.data});
        }
    }
    return requests;
}

TEST(StreamStart, EachProductIsToldWhatItNeeds) {
    const SetRequest inRate{0x0100, sim::kCaptureEndpoint, {0x80, 0xBB, 0x00}};
    const SetRequest outRate{0x0100, sim::kPlaybackEndpoint, inRate.data};
    const sim::Bytes zeros(4);
    const std::pair<sim::UsbId, std::vector<SetRequest>> kCases[] = {
        // A class device's endpoints each have a clock of their own.
        {sim::kClassDuplex, {inRate, outRate}},
        {sim::kClassPlaybackOnly, {outRate}},
        {{0x0451, 0x3200}, {inRate, outRate}},
        {{0x0746, 0x7701}, {inRate, outRate, {0x02FF, 0x0200, zeros}}},
        {{0x0010, 0x1101}, {inRate, outRate, {0x02FF, 0x0200, zeros}}},
        {{0x0582, 0x000F}, {inRate, outRate, {0x0201, 0x0900, zeros}, {0x0202, 0x0900, zeros}}},
        {{0x1502, 0x2AAE}, {inRate, outRate, {0x0A00, 0x0900, {0}}}},
        {{0x041E, 0x3020}, {inRate, outRate, {0x0000, 0x1F00, {1}}}},
        {{0x0DBA, 0x1000}, {inRate, inRate, outRate, outRate, inRate, inRate, outRate, outRate}},
        {{0x0D8C, 0x000E},
         {inRate,
          outRate,
          {0x0201, 0x0900, {0xA0, 0xE3}},
          {0x0202, 0x0900, {0xC0, 0xFF}},
          {0x0100, 0x0900, {0}},
          {0x0200, 0x0A00, {0xD0, 0x17}},
          {0x0100, 0x0A00, {0}},
          {0x0700, 0x0A00, {1}},
          {0x0200, 0x0D00, {0x80, 0x22}},
          {0x0100, 0x0D00, {0}}}},
    };
    for (const auto& [id, expected] : kCases) {
        StreamRig rig({.id = id, .format = {48000, 2, 16, 2, 16}});
        rig.bench.storeParameter("VOLUME_OUT_L", 0x18000);
        rig.bench.storeParameter("VOLUME_ADC", 0x7000);
        rig.bench.storeParameter("ADC_BOOST", 1);
        // A format change on an idle device tells it the rate already, and the start only what it needs each time.
        takeSetRequests(rig.device);
        StreamFormat format = rig.client.device().streamState().format;
        format.rate = 48000;
        rig.client.device().setFormat(format);
        rig.client.start();
        EXPECT_THAT(takeSetRequests(rig.device), ElementsAreArray(expected)) << sim::toString(id);
    }
}

// Told only once, these would stream on at their first rate after a stop: at the wrong pitch.
TEST(StreamStart, ADeviceThatForgetsItsRateAtAStopIsToldItAtEveryStart) {
    constexpr sim::UsbId kForgetfulProducts[] = {
        {0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0}, {0x1502, 0x2AAE}, {0xCCE8, 0xAA00}, {0x0D8C, 0x000E}};
    for (const sim::UsbId id : kForgetfulProducts) {
        SCOPED_TRACE(sim::toString(id));
        StreamRig rig({.id = id, .format = {48000, 2, 16, 2, 16}});
        rig.startAndSettle();
        // The requests run out, so the stream stops and starts again.
        rig.realTimeThread().makeLate(200ms);
        rig.bench.sleep(200ms + 2 * kSettlingTime);

        ASSERT_EQ(rig.logged("USB: start stream"), 2U);
        rig.measure(100ms);
        EXPECT_EQ(rig.device.audio().shape().rate, 48000U);
        EXPECT_TRUE(rig.device.audio().played().flawless()) << rig.device.audio().played();
    }
}

// Their panels read the meters without asking for them.
TEST(StreamStart, TwoProductsAreMeteredWithoutASubscriber) {
    const std::pair<sim::UsbId, bool> kCases[] = {
        {{0x1346, 0x100A}, true}, {{0x0A92, 0x0111}, true}, {sim::kClassDuplex, false}};
    for (const auto& [id, metered] : kCases) {
        StreamRig rig({.id = id});
        rig.startAndSettle();
        const auto levels = rig.client.device().get<LevelInfoEx>(ZKIOCTL_GET_LEVELINFOEX);
        const auto hasPeak = [](const auto& peaks) {
            return std::ranges::any_of(peaks, [](int32_t p) { return p != 0; });
        };
        EXPECT_EQ(hasPeak(levels.input), metered) << sim::toString(id);
        EXPECT_EQ(hasPeak(levels.output), metered) << sim::toString(id);
    }
}

TEST(StreamStart, ARefusedRateIsSentAgainOnlyToADeviceThatRunsAtAnother) {
    for (const bool knowsTheRequest : {true, false}) {
        StreamRig rig;
        takeSetRequests(rig.device);
        rig.device.faults().failControl(0, sim::Handshake::Stall, knowsTheRequest ? 1 : sim::Faults::kForever);
        rig.client.start();
        // Each endpoint is asked once, and the one that refused is asked again once it has told its rate.
        EXPECT_EQ(takeSetRequests(rig.device).size(), knowsTheRequest ? 3U : 2U);
        EXPECT_EQ(rig.device.audio().shape().rate == 48000, knowsTheRequest);
    }
}

// The device keeps silent at the rate request and at the question that follows it, and answers again afterwards.
TEST(StreamStart, ADeviceThatHasNotTakenTheRateGetsNoStreamUntilItDoes) {
    for (const sim::UsbId id : {sim::kClassDuplex, sim::kClassPlaybackOnly, sim::UsbId{0x0499, 0x100B}}) {
        SCOPED_TRACE(sim::toString(id));
        StreamRig rig({.id = id});
        rig.device.controlLog().clear();
        rig.device.faults().failControl(0, sim::Handshake::Nak, 2);
        EXPECT_NE(rig.client.attach(), STATUS_SUCCESS);
        EXPECT_EQ(rig.device.controlLog().size(), 2U) << "Nothing more is asked of a device that keeps silent.";
        EXPECT_EQ(rig.logged("USB: start stream"), 0U);

        rig.startAndSettle();
        EXPECT_EQ(rig.device.audio().shape().rate, 48000U);
        EXPECT_TRUE(rig.staysFlawless());
    }
}

// A host that goes on as if its refused attach had been taken is no client of the stream that another one starts.
TEST(StreamStart, AHandleWhoseAttachWasRefusedGetsNoPeriodsFromALaterStream) {
    for (const sim::UsbId id : {sim::kClassDuplex, sim::UsbId{0x0499, 0x100B}}) {
        SCOPED_TRACE(sim::toString(id));
        StreamRig rig({.id = id});
        rig.device.faults().failControl(0, sim::Handshake::Nak, 2);
        ASSERT_NE(rig.client.attach(), STATUS_SUCCESS);
        rig.client.becomeReady();

        StreamingClient other(rig.device.path());
        other.start();
        rig.bench.sleep(kSettlingTime);
        other.resetStatistics();
        rig.bench.sleep(150ms);
        EXPECT_EQ(rig.client.switches(), 0U);
        EXPECT_EQ(rig.client.block().rtsFramePosIn, ClientSM::kNotAttached);
        EXPECT_TRUE(other.captured().flawless()) << other.captured();
        EXPECT_GT(other.switches(), 0U);
    }
}

// A start that waited for each of its many requests to time out would hold the dispatch lock for minutes.
TEST(StreamStart, EndsSoonOnAProductThatAsksForItsRateInManyStepsAndFallsSilent) {
    constexpr sim::Duration kLongestStart = 30s;
    for (const sim::UsbId id : {sim::UsbId{0x0499, 0x1004}, sim::UsbId{0x0499, 0x100A}, sim::UsbId{0x0499, 0x100B}}) {
        size_t transfers = 0;
        {
            StreamRig rig({.id = id});
            rig.device.controlLog().clear();
            ASSERT_EQ(rig.client.attach(), STATUS_SUCCESS);
            transfers = rig.device.controlLog().size();
        }
        ASSERT_GT(transfers, 0U) << sim::toString(id);
        for (size_t answered = 0; answered < transfers; ++answered) {
            StreamRig rig({.id = id});
            rig.device.faults().failControl(answered, sim::Handshake::Nak, sim::Faults::kForever);
            const sim::Time before = rig.bench.machine().now();
            rig.client.attach();
            EXPECT_LE(rig.bench.machine().now() - before, kLongestStart) << sim::toString(id) << " after " << answered;
        }
    }
}

TEST(StreamStart, ASlowClockIsGivenTimeToSettleOnItsRate) {
    for (const sim::UsbId id : {sim::UsbId{0x0A4E, 0x2040}, {0x0A4E, 0x4040}}) {
        StreamRig rig({.id = id});
        const sim::Time before = rig.bench.machine().now();
        ASSERT_EQ(rig.client.attach(), STATUS_SUCCESS);
        EXPECT_GE(rig.bench.machine().now() - before, 300ms) << sim::toString(id);
    }
}

TEST(StreamStart, TheFirstClientStartsTheStreamAndTheLastOneLeavesItRunning) {
    StreamRig rig;
    EXPECT_EQ(rig.device.port().pendingTransfers(sim::kCaptureEndpoint), 0U);
    rig.client.start();
    EXPECT_EQ(rig.client.device().takeNotification(), (StcNotification{STC_STREAM_STARTED, 48000}));
    EXPECT_EQ(rig.device.port().pendingTransfers(sim::kCaptureEndpoint), 9U);
    EXPECT_EQ(rig.device.port().pendingTransfers(sim::kPlaybackEndpoint), 3U);

    rig.client.stop();
    rig.measure(200ms);
    EXPECT_TRUE(rig.device.audio().statistics().clean());
    EXPECT_EQ(rig.device.audio().played().goodFrames, 0U);
    rig.startAndSettle();
    EXPECT_EQ(rig.notifications(), 0U);
    EXPECT_TRUE(rig.staysFlawless());
}

// A request that the thread sent in the middle of the first ones would take a block or a frame that they were counting
// on. The starter is made late halfway through them, while the first ones complete.
TEST(StreamStart, TheThreadSendsNothingUntilTheFirstRequestsHaveAllBeenSent) {
    constexpr uint8_t kStreamEndpoints[] = {sim::kPlaybackEndpoint, sim::kCaptureEndpoint, sim::kFeedbackEndpoint,
                                            sim::kKeepAliveEndpoint};
    const auto isStreamRequest = [&](const sim::Submission& submission) {
        return std::ranges::find(kStreamEndpoints, submission.endpoint) != std::end(kStreamEndpoints);
    };
    for (const sim::UsbId id : {sim::kClassDuplex, sim::kAnyIsocProduct, sim::kAnyBulkProduct}) {
        // Only some schedules interrupt the starter between two of its requests.
        bool interrupted = false;
        for (uint64_t seed = 1; seed <= 50 && !interrupted; ++seed) {
            const StreamSetup setup{.id = id, .speed = Speed::High, .machine = {.seed = seed, .jitter = 100us}};
            StreamRig rig(setup);
            sim::Machine& machine = rig.bench.machine();
            auto& submissions = rig.device.port().statistics().submissions;
            submissions.emplace();
            const auto sentBy = [&](const sim::Thread& thread) {
                return std::ranges::count_if(*submissions, [&](const sim::Submission& submission) {
                    return isStreamRequest(submission) && submission.thread == thread.id;
                });
            };
            sim::Thread& starter = machine.spawn("starter", [&] { rig.client.start(); });
            ASSERT_TRUE(machine.sleepUntil([&] { return sentBy(starter) != 0; }, 1s, 5us)) << describe(setup);
            const auto sentBeforeLate = sentBy(starter);
            starter.makeLate(40ms);
            machine.join(starter);
            rig.bench.sleep(kSettlingTime);
            interrupted = sentBy(starter) != sentBeforeLate;
            if (!interrupted) {
                continue;
            }

            bool threadHasSent = false;
            for (const sim::Submission& submission : *submissions) {
                if (isStreamRequest(submission) && submission.thread == starter.id) {
                    EXPECT_FALSE(threadHasSent) << "on endpoint " << std::hex << int{submission.endpoint} << std::dec
                                                << ", " << describe(setup);
                }
                threadHasSent = threadHasSent || submission.thread == rig.realTimeThread().id;
            }
            EXPECT_TRUE(threadHasSent) << describe(setup);
            EXPECT_TRUE(rig.staysFlawless()) << describe(setup);
        }
        EXPECT_TRUE(interrupted) << "no schedule interrupted the starter of " << sim::toString(id);
    }
}

TEST(FormatChange, ARunningStreamComesBackInTheNewFormat) {
    struct Case {
        sim::UsbId id;
        Speed speed;
        StreamFormat format;
        uint32_t portResets;
    };
    const Case kCases[] = {
        {sim::kClassDuplex, Speed::Full, {44100, 2, 24, 2, 24}, 0},
        {sim::kClassDuplex, Speed::High, {96000, 8, 24, 2, 32}, 0},
        {sim::kClassDuplex, Speed::High, {192000, 0, 16, 2, 16}, 0},
        {sim::kClassDuplex, Speed::Full, {32000, 2, 20, 0, 20}, 0},
        {sim::kClassTwoConfigurations, Speed::High, {44100, 4, 24, 4, 24, 1}, 1},
        {{0x041E, 0x3040}, Speed::Full, {44100, 2, 16, 2, 16}, 1},
        {{0x0763, 0x2001}, Speed::Full, {44100, 2, 16, 2, 16}, 1},
        {{0x0A4E, 0x4040}, Speed::Full, {88200, 1, 24, 1, 24}, 1},
        {{0x0A92, 0x0061}, Speed::Full, {48000, 2, 16, 2, 16}, 1},
        {{0x0DBA, 0x1000}, Speed::Full, {44100, 2, 24, 2, 24}, 1},
        {{0x1210, 0x0002}, Speed::Full, {48000, 4, 24, 2, 24}, 1},
        {{0x133E, 0x0815}, Speed::Full, {44100, 2, 24, 2, 24}, 1},
        {{0x133E, 0x0816}, Speed::Full, {44100, 2, 24, 2, 16}, 1},
        {{0x133E, 0x6000}, Speed::Full, {96000, 2, 16, 2, 16}, 1},
        {{0x1654, 0x0104}, Speed::Full, {48000, 2, 16, 2, 16}, 1},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(&row - kCases);
        StreamRig rig({.id = row.id, .speed = row.speed});
        StreamingClient bystander(rig.device.path());
        bystander.attach();
        rig.startAndSettle();
        rig.client.stop();
        rig.notifications();

        EXPECT_EQ(rig.client.device().setFormat(row.format), STATUS_SUCCESS);
        EXPECT_EQ(rig.client.device().takeNotification(), (StcNotification{STC_STREAM_STARTED, row.format.rate}));
        EXPECT_EQ(rig.device.port().statistics().resets, row.portResets);
        rig.startAndSettle();
        EXPECT_EQ(rig.client.state().format, row.format);
        EXPECT_TRUE(rig.staysFlawless());
    }
}

TEST(FormatChange, SomeProductsChangeTheirRateInPlaceAndTheirClientsStreamOnAtIt) {
    constexpr sim::UsbId kRateInPlaceProducts[] = {{0x0499, 0x1004}, {0x0499, 0x100A}, {0x0499, 0x100B},
                                                   {0x0CCD, 0x0014}, {0x1235, 0x0001}, {0x1235, 0x0002}};
    for (const sim::UsbId id : kRateInPlaceProducts) {
        SCOPED_TRACE(sim::toString(id));
        StreamRig rig({.id = id});
        rig.startAndSettle();
        rig.notifications();
        rig.device.controlLog().clear();

        // Another application, which does not stream itself.
        sim::Process other;
        EXPECT_EQ(DeviceHandle(other, rig.device.path()).setFormat({44100, 2, 24, 2, 24}), STATUS_SUCCESS);
        EXPECT_EQ(rig.device.controlLog().size(), 2U) << "One rate for each direction, and nothing else.";
        EXPECT_EQ(rig.client.device().takeNotification(), (StcNotification{STC_STREAM_STARTED, 44100}));

        rig.bench.sleep(kSettlingTime);
        rig.measure(150ms);
        EXPECT_EQ(rig.device.audio().shape().rate, 44100U);
        EXPECT_TRUE(rig.client.captured().flawless()) << rig.client.captured();
        EXPECT_TRUE(rig.device.audio().played().flawless()) << rig.device.audio().played();
    }
}

// A class device whose output's clock runs fast, and which says so on a feedback endpoint. What the output has followed
// of one stream's feedback says nothing of the next one's: after each change the host starts at once, and hears its
// first frame come back whole.
TEST(FormatChange, AnAsynchronousOutputPlaysTheNewStreamFromItsFirstPackets) {
    const auto asynchronousDuplex = [](uint8_t refresh) {
        sim::Product product = *sim::findProduct(sim::kClassDuplex);
        product.id = {0xFFFE, 0x0100};
        product.endpoints = {.playback = 0x01, .capture = 0x82, .feedback = 0x83, .refresh = refresh};
        return product;
    };
    const struct {
        const char* name;
        Speed speed;
        uint8_t refresh;
        StreamFormat format;
    } kCases[] = {
        {"to 44.1 kHz at full speed", Speed::Full, 4, {44100, 2, 24, 2, 24}},
        {"to 96 kHz at full speed", Speed::Full, 0, {96000, 2, 16, 2, 16}},
        {"to 44.1 kHz at high speed", Speed::High, 0, {44100, 2, 24, 2, 24}},
        {"to 96 kHz at high speed", Speed::High, 3, {96000, 2, 24, 2, 24}},
        {"stopped and started at 48 kHz in another resolution", Speed::Full, 4, {48000, 2, 16, 2, 16}},
        {"stopped and started at 48 kHz at high speed", Speed::High, 0, {48000, 2, 16, 2, 16}},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        StreamRig rig({.speed = row.speed, .product = asynchronousDuplex(row.refresh)});
        rig.device.audio().setDrift(300);
        rig.startAndSettle();
        rig.bench.sleep(1s);
        rig.client.stop();

        ASSERT_EQ(rig.client.device().setFormat(row.format), STATUS_SUCCESS);
        EXPECT_TRUE(rig.startsWhole(2s));
        EXPECT_EQ(rig.client.state().format, row.format);
        EXPECT_TRUE(rig.staysFlawless(1s));
    }
}

// Another application asks for 44.1 kHz while the device keeps silent at a rate request and at the question that
// follows it. Where the input has taken the new rate and the output then keeps silent, the input is given the old one
// back, so that both directions still run at the rate that the clients stream at.
TEST(FormatChange, ARateThatTheDeviceHasNotTakenFailsTheChangeAndTheStreamGoesOnAtTheOldOne) {
    const auto isRateRequest = [](const sim::ControlRequest& request) {
        return request.setup.type == sim::RequestType::Class && request.setup.value == 0x0100;
    };
    const auto changeRate = [](StreamRig& rig) {
        StreamFormat format = rig.client.state().format;
        format.rate = 44100;
        sim::Process other;
        return DeviceHandle(other, rig.device.path()).setFormat(format);
    };
    // Configured anew, or changing its rate in place; its clock for each direction has a control of its own.
    const struct {
        sim::UsbId id;
        size_t silentRequest;  // Which of the change's rate requests the device keeps silent at.
    } kCases[] = {
        {sim::kClassDuplex, 0},
        {sim::kClassPlaybackOnly, 0},
        {{0x1235, 0x0001}, 0},
        {{0x1235, 0x0001}, 1},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(sim::toString(row.id) + ", rate request " + std::to_string(row.silentRequest));
        size_t transfersBefore = 0;
        {
            StreamRig rig({.id = row.id});
            rig.startAndSettle();
            rig.device.controlLog().clear();
            ASSERT_EQ(changeRate(rig), STATUS_SUCCESS);
            const auto& log = rig.device.controlLog();
            auto request = std::ranges::find_if(log, isRateRequest);
            for (size_t skipped = 0; skipped < row.silentRequest && request != log.end(); ++skipped) {
                request = std::find_if(request + 1, log.end(), isRateRequest);
            }
            ASSERT_NE(request, log.end());
            transfersBefore = request - log.begin();
        }
        StreamRig rig({.id = row.id});
        rig.startAndSettle();
        rig.device.faults().failControl(transfersBefore, sim::Handshake::Nak, 2);

        EXPECT_FALSE(NT_SUCCESS(changeRate(rig)));
        EXPECT_EQ(rig.client.device().streamState().format, rig.client.state().format);
        EXPECT_EQ(rig.bench.machine().registry().dword(Bench::parametersKey(), "Frequency"), 48000U);
        EXPECT_EQ(rig.device.audio().shape().rate, 48000U);
        EXPECT_EQ(rig.device.audio().shape().playbackRate(), 48000U);
        rig.bench.sleep(kSettlingTime);
        EXPECT_TRUE(rig.staysFlawless());
    }
}

// Nothing has streamed since the device was plugged in. Taken as made, the change would fail every start from then on,
// and in the next session too. The device keeps silent at the new rate and at the question that follows, or refuses it
// and answers with the rate that it has.
TEST(FormatChange, ARateThatAnIdleDeviceDoesNotTakeFailsTheChangeAndTheOldOneStays) {
    const auto inBytes = [](uint32_t rate) {
        return sim::Bytes{static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8),
                          static_cast<uint8_t>(rate >> 16)};
    };
    const std::tuple<const char*, sim::UsbId, sim::Handshake> kCases[] = {
        {"silent", sim::kClassDuplex, sim::Handshake::Nak},
        {"refusing", sim::kClassDuplex, sim::Handshake::Stall},
        {"changing its rate in place, silent", {0x1235, 0x0001}, sim::Handshake::Nak},
    };
    for (const auto& [what, id, refusal] : kCases) {
        SCOPED_TRACE(what);
        // Declared first, since the device asks its tamperer to the end.
        size_t asked = 0;
        bool questioned = false;
        StreamRig rig({.id = id});
        rig.device.faults().tamperWithControl = [&](const sim::SetupPacket& setup, sim::Handshake& handshake,
                                                    sim::Bytes& data) {
            if (setup.type != sim::RequestType::Class || setup.value != 0x0100) {
                return;
            }
            if (!setup.in && data == inBytes(44100)) {
                ++asked;
                handshake = refusal;
                questioned = true;
            } else if (setup.in && std::exchange(questioned, false)) {
                if (refusal == sim::Handshake::Nak) {
                    handshake = refusal;
                } else {
                    data = inBytes(48000);
                }
            }
        };
        StreamFormat format = rig.client.state().format;
        format.rate = 44100;

        EXPECT_EQ(rig.client.device().setFormat(format), STATUS_IO_DEVICE_ERROR);
        EXPECT_GT(asked, 0U);
        EXPECT_EQ(rig.client.device().streamState().format.rate, 48000U);
        EXPECT_EQ(rig.bench.machine().registry().dword(Bench::parametersKey(), "Frequency"), 48000U);
        rig.startAndSettle();
        EXPECT_EQ(rig.device.audio().shape().rate, 48000U);
        EXPECT_TRUE(rig.staysFlawless());
    }
}

TEST(FormatChange, TheSameFormatOrAnImpossibleOneLeavesTheStreamAlone) {
    const std::pair<StreamFormat, NTSTATUS> kCases[] = {
        {{48000, 2, 24, 2, 24}, STATUS_SUCCESS},
        {{0, 2, 24, 2, 24}, STATUS_INVALID_PARAMETER},
        {{48000, 33, 24, 2, 24}, STATUS_INVALID_PARAMETER},
        {{48000, 2, 24, 33, 24}, STATUS_INVALID_PARAMETER},
        {{48000, 2, 24, 2, 18}, STATUS_INVALID_PARAMETER},
    };
    StreamRig rig;
    rig.startAndSettle();
    rig.measure(10ms);
    for (const auto& [format, status] : kCases) {
        EXPECT_EQ(rig.client.device().setFormat(format), status);
        rig.bench.sleep(20ms);
    }
    EXPECT_EQ(rig.client.device().streamState().format, rig.client.state().format);
    EXPECT_TRUE(rig.wasFlawless());
}

// Resetting the port for a configuration that the device lacks would break every stream on it, only to fall back to the
// first configuration; so the request is refused before anything is sent, stored or reset.
TEST(FormatChange, AConfigurationThatTheDeviceLacksIsRefusedBeforeAnythingHappens) {
    StreamRig rig({.id = sim::kClassTwoConfigurations});
    rig.startAndSettle();
    const auto stored = [&] { return rig.bench.machine().registry().dword(Bench::parametersKey(), "Configuration"); };
    const std::optional<uint32_t> before = stored();
    const StreamFormat current = rig.client.state().format;
    rig.device.controlLog().clear();
    rig.measure(10ms);

    const std::pair<const char*, StreamFormat> kRequests[] = {
        {"the current format", {.configuration = 7}},
        {"another rate", {.rate = 44100, .configuration = 2}},
        {"a number that reads as negative", {.configuration = UINT32_MAX}},
    };
    for (const auto& [what, change] : kRequests) {
        StreamFormat format = current;
        format.rate = change.rate != 0 ? change.rate : current.rate;
        format.configuration = change.configuration;
        EXPECT_EQ(rig.client.device().setFormat(format), STATUS_INVALID_PARAMETER) << what;
        rig.bench.sleep(20ms);
    }
    EXPECT_EQ(rig.device.port().statistics().resets, 0U);
    EXPECT_EQ(rig.device.configuration(), 1) << "still the first of its two";
    EXPECT_TRUE(rig.device.controlLog().empty());
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(rig.client.device().streamState().format, current);
    EXPECT_TRUE(rig.wasFlawless());
}

// Taken, a rate that no setting offers would be stored and reported while the device ran at a fallback, and the next
// session would read it back. Another application asks in both ways, while the device is idle and while a client
// streams.
TEST(FormatChange, ARateThatTheDeviceLacksIsRefusedBeforeAnythingHappens) {
    const struct {
        const char* name;
        sim::UsbId id;
        Speed speed;
        uint32_t rate;
    } kCases[] = {
        {"a class device", sim::kClassTwoConfigurations, Speed::Full, 96000},
        {"a class device that changes its rate in place", {0x1235, 0x0001}, Speed::Full, 96000},
        {"a product whose formats the driver writes", sim::kAnyBulkProduct, Speed::High, 192000},
        {"the same product at full speed, where it has fewer", sim::kAnyBulkProduct, Speed::Full, 96000},
    };
    for (const auto& row : kCases) {
        for (const bool running : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (running ? ", running" : ", idle"));
            StreamRig rig({.id = row.id, .speed = row.speed});
            if (running) {
                rig.startAndSettle();
                rig.notifications();
                rig.measure(10ms);
            }
            const auto storedRate = [&] {
                return rig.bench.machine().registry().dword(Bench::parametersKey(), "Frequency");
            };
            const std::optional<uint32_t> storedBefore = storedRate();
            const StreamFormat inForce = rig.client.device().streamState().format;
            rig.device.controlLog().clear();

            StreamFormat format = inForce;
            format.rate = row.rate;
            sim::Process other;
            const DeviceHandle handle(other, rig.device.path());
            EXPECT_EQ(handle.setFormat(format), STATUS_INVALID_PARAMETER);
            const FixedFormat property{format.rate, format.inChannels, format.inResolution, format.outChannels,
                                       format.outResolution};
            EXPECT_EQ(handle.tryProperty(ZKPROP_SET_FORMAT, property).status, STATUS_INVALID_PARAMETER);
            rig.bench.sleep(20ms);
            EXPECT_TRUE(rig.device.controlLog().empty()) << rig.device.controlLog().size() << " control transfers";
            EXPECT_EQ(rig.client.device().streamState().format, inForce);
            EXPECT_EQ(storedRate(), storedBefore);
            if (running) {
                EXPECT_EQ(rig.notifications(), 0U);
                EXPECT_TRUE(rig.wasFlawless());
            } else {
                rig.startAndSettle();
            }
            EXPECT_EQ(rig.device.audio().shape().rate, inForce.rate);
            EXPECT_TRUE(rig.staysFlawless());
        }
    }
}

TEST(Reconfiguration, ARunningStreamGoesOnAtItsRate) {
    StreamRig rig({.format = {96000, 2, 24, 2, 24}});
    rig.startAndSettle();
    takeSetRequests(rig.device);
    rig.client.device().property(ZKPROP_RECONFIGURE);
    EXPECT_EQ(takeSetRequests(rig.device).size(), 2U);
    rig.bench.sleep(kSettlingTime);
    EXPECT_TRUE(rig.staysFlawless());
}

TEST(Reconfiguration, WaitsForAPassThatHangsHalfway) {
    constexpr sim::Duration kHang = 2s;
    StreamRig rig({.mode = 1, .machine = {.jitter = 200us}});
    sim::Machine& machine = rig.bench.machine();
    rig.startAndSettle();

    // The pass has delivered a request's input, and has not replaced that request yet.
    uint32_t written = rig.client.captureRing().mFramesWritten;
    const auto isInPass = [&] {
        const uint32_t earlier = std::exchange(written, rig.client.captureRing().mFramesWritten);
        return written != earlier && rig.device.port().pendingTransfers(sim::kCaptureEndpoint) < 9;
    };
    ASSERT_TRUE(machine.sleepUntil(isInPass, 1s, 10us));
    rig.realTimeThread().makeLate(kHang);

    const sim::Time before = machine.now();
    EXPECT_EQ(rig.client.device().setFormat({96000, 2, 16, 2, 16}), STATUS_SUCCESS);
    EXPECT_GE(machine.now() - before, kHang);
}

// The sanitizers and the simulator's verifier are the judges: the threads lose time in the middle of their work.
TEST(Reconfiguration, NeverPullsAnythingFromUnderAPass) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        const StreamSetup setup{.id = seed % 2 == 0 ? sim::kClassPlaybackOnly : sim::kClassDuplex,
                                .mode = 1,
                                .machine = {.seed = seed, .jitter = 300us}};
        StreamRig rig(setup);
        sim::Machine& machine = rig.bench.machine();
        const auto runAWhile = [&] { machine.sleep(40ms + machine.random(100) * 1ms); };
        rig.client.start();
        for (const uint32_t rate : {44100, 96000, 32000}) {
            StreamingClient other(rig.device.path());
            other.start();
            runAWhile();
            EXPECT_EQ(rig.client.device().setFormat({rate, 2, 16, 2, 16}), STATUS_SUCCESS);
            runAWhile();
        }
        rig.client.resetStatistics();
        runAWhile();
        EXPECT_GT(rig.client.switches(), 0U) << "seed " << seed;
        rig.device.port().unplug();
    }
}

}  // namespace
}  // namespace test
