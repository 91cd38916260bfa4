// The property requests that need no product of their own, and the reads of the interrupt pipe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using FormatWords = std::array<uint32_t, 5>;

// Sends property requests to simulated devices and checks the status, the answer, the notification
// and, where audio runs, the captured samples. Tests that only ask questions get a handle from
// open(); those that must press buttons, send audio or unplug keep the BenchDevice and open their
// own. Notifications wait on a handle until they are taken, so a test takes the old ones before
// the step whose announcement it wants to see. Refused requests are checked along with accepted
// ones, since a refusal has to leave the settings as they were.
class Properties : public testing::Test {
protected:
    DeviceHandle open(sim::UsbId product) { return {process, bench.plug(product).path()}; }

    Bench bench;
    sim::Process process;
};

// The codes are spelt out, because clients that are already built depend on the numbers.
TEST_F(Properties, AnswerOrRefuseEachArgument) {
    constexpr std::nullopt_t kRefused = std::nullopt;
    // An answer can hang on the argument as well as the code: 15 gives 1, 1 and 0 for the
    // arguments 0 to 2 and refuses 3.
    const struct {
        uint32_t code, argument;
        std::optional<uint32_t> answer;
    } cases[] = {
        {0, 77, 77},       {2, 9, 0},         {8, 0, 44100},     {10, 0, 6},        {11, 0, 1},
        {11, 5, 6},        {11, 6, kRefused}, {12, 0, kRefused}, {12, 7, kRefused}, {13, 0, 4},
        {14, 9, 4},        {14, 0, 4},        {15, 0, 1},        {15, 1, 1},        {15, 2, 0},
        {15, 3, kRefused}, {16, 9, 0},        {18, 0, 1},        {21, 0, 1},        {23, 0, 0x02091C00},
        {26, 9, 0},        {28, 9, 0},        {30, 0, kRefused}, {33, 0, kRefused}, {35, 9, 0},
        {40, 0, kRefused}, {7, 32, kRefused},
    };
    const DeviceHandle handle = open({0x0644, 0x800F});
    for (const auto& c : cases) {
        const auto [status, record] = handle.tryProperty(c.code, c.argument);
        EXPECT_EQ(status, c.answer ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER) << c.code << " with " << c.argument;
        // The one record carries the argument in and the answer out, and a refusal must leave it
        // alone: {11, 5} comes back as 6, and {11, 6} comes back as its own 6 with an error
        // status.
        EXPECT_EQ(record.get(), c.answer.value_or(c.argument)) << c.code << " with " << c.argument;
    }
    EXPECT_EQ(handle.takeNotification().what, 0U);
}

TEST_F(Properties, TellTheCapabilityBytesOfTheProductsThatHaveThem) {
    const struct {
        sim::UsbId id;
        std::array<uint32_t, 3> bytes;
    } cases[] = {
        {{0x0644, 0x800F}, {1, 1, 0}},     {{0x0644, 0x8017}, {1, 1, 0}},  {{0x0644, 0x8020}, {1, 1, 0}},
        {{0x0644, 0x8025}, {1, 1, 0}},     {{0x0644, 0x8030}, {1, 1, 0}},  {{0x0A4A, 0x5B01}, {1, 1, 0}},
        {{0x0A92, 0x0111}, {1, 1, 0}},     {{0x0644, 0x800E}, {0, 0, 0}},  {{0x0644, 0x8021}, {0, 0, 0}},
        {sim::kAnyBulkProduct, {0, 0, 0}}, {sim::kClassDuplex, {0, 0, 0}},
    };
    for (const auto& row : cases) {
        const DeviceHandle handle = open(row.id);
        for (uint32_t index = 0; index < row.bytes.size(); ++index) {
            EXPECT_EQ(handle.property(ZKPROP_GET_CAPABILITY_BYTE, index), row.bytes[index])
                << sim::toString(row.id) << " byte " << index;
        }
    }
}

TEST_F(Properties, NameThePerformanceModesAndAnnounceOnlyAChange) {
    const DeviceHandle handle = open(sim::kClassDuplex);
    std::vector<std::string> names;
    for (uint32_t mode = 1; mode <= 6; ++mode) {
        names.emplace_back(handle.property<std::array<char, 256>>(ZKPROP_GET_PERFORMANCE_MODE_NAME, mode).data());
    }
    EXPECT_THAT(names, ElementsAre("highspeed", "rapid", "fast", "normal", "relaxed normal", "relaxed"));

    // Mode 4 is what a device with nothing stored starts in, so setting it changes nothing and
    // leaves no notification to take.
    handle.setPerformanceMode(4);
    EXPECT_EQ(handle.takeNotification(), StcNotification{});
    handle.setPerformanceMode(6);
    EXPECT_EQ(handle.takeNotification(), (StcNotification{8, 6}));
    EXPECT_EQ(handle.streamState().BufferSize, 1024U);
}

TEST_F(Properties, ListTheFixedFormats) {
    const DeviceHandle handle = open({0x0A92, 0x0111});

    EXPECT_EQ(handle.property(ZKPROP_GET_FIXED_FORMAT_COUNT), 8U);
    EXPECT_EQ(handle.property<FormatWords>(ZKPROP_GET_FIXED_FORMAT, 0), (FormatWords{44100, 16, 24, 8, 24}));
    EXPECT_EQ(handle.property<FormatWords>(ZKPROP_GET_FIXED_FORMAT, 7), (FormatWords{96000, 18, 24, 8, 24}));
    // The indexes run from 0 to 7, so the count itself is the first one refused.
    EXPECT_EQ(handle.tryProperty(ZKPROP_GET_FIXED_FORMAT, 8).status, STATUS_INVALID_PARAMETER);
}

TEST_F(Properties, SetAFormatWithinTheCurrentConfiguration) {
    // Stored before the device is plugged in, because that is when the settings are read. The last
    // number is the configuration, which the five words of a FormatWords leave out; the 1 must
    // therefore survive ZKPROP_SET_FORMAT.
    bench.storeFormat({44100, 4, 24, 4, 24, 1});
    const DeviceHandle handle = open(sim::kClassTwoConfigurations);

    handle.property(ZKPROP_SET_FORMAT, FormatWords{48000, 4, 24, 4, 24});
    for (const FormatWords impossible : {FormatWords{0, 4, 24, 4, 24}, FormatWords{44100, 33, 24, 4, 24}}) {
        EXPECT_EQ(handle.tryProperty(ZKPROP_SET_FORMAT, impossible).status, STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(handle.setFormat({44100, 4, 24, 33, 24, 1}), STATUS_INVALID_PARAMETER);

    // The refused formats must not have touched the accepted one, so the state, the properties and
    // the registry still agree on 48000.
    EXPECT_EQ(handle.streamState().format, (StreamFormat{48000, 4, 24, 4, 24, 1}));
    EXPECT_EQ(handle.property<FormatWords>(ZKPROP_GET_FORMAT), (FormatWords{48000, 4, 24, 4, 24}));
    EXPECT_EQ(handle.property<ClockStateProperty>(ZKPROP_GET_CLOCK_STATE).rate, 48000U);
    EXPECT_EQ(bench.machine().registry().dword(Bench::parametersKey(), "Frequency"), 48000U);
}

TEST_F(Properties, ReconfigureUnderARunningClient) {
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    StreamingClient client(device.path());
    client.start();
    bench.sleep(100ms);
    // Takes the announcement of the first start; the one found later can then only come from the
    // restart.
    client.device().takeNotification();

    client.device().property(ZKPROP_RECONFIGURE);
    bench.sleep(250ms);
    // The reconfiguration interrupts the audio, so the statistics begin anew once the stream has
    // had 250 ms to return, and judge only the 100 ms that follow.
    client.resetStatistics();
    bench.sleep(100ms);

    EXPECT_EQ(client.device().takeNotification().what, STC_STREAM_STARTED);
    EXPECT_TRUE(client.captured().flawless()) << client.captured();
}

TEST_F(Properties, RouteTheInputsOfAProductWithAChannelMap) {
    BenchDevice& device = bench.plug({0x0644, 0x8020});
    device.audio().send([](uint64_t, uint32_t channel) { return static_cast<int32_t>(channel + 1) << 16; });
    StreamingClient client(device.path());
    client.start();
    // frameCaptured() cuts the recording after four samples, which is one frame only if there are
    // four inputs.
    ASSERT_EQ(client.state().format.inChannels, 4U);
    const auto route = [&](uint32_t channel, int32_t source) {
        return client.device().tryProperty(ZKPROP_SET_CHANNEL_ROUTE, ChannelRouteProperty{1, channel, source}).status;
    };
    // Waits for audio with the new routes before it records. The result is a view of the client's
    // recording and no copy, so it is compared before the next capture.
    const auto frameCaptured = [&] {
        bench.sleep(100ms);
        client.startRecording();
        bench.sleep(20ms);
        return std::span(client.recording()).first(4);
    };
    EXPECT_THAT(frameCaptured(), ElementsAre(0x10000, 0x20000, 0, 0)) << "the digital pair has no signal";

    EXPECT_EQ(route(0, 1), STATUS_SUCCESS);
    // A source from 0 to 31 is accepted even where the product has no such input; 20 on a product
    // with four gives silence.
    EXPECT_EQ(route(1, 20), STATUS_SUCCESS);
    EXPECT_EQ(route(2, 0), STATUS_SUCCESS);
    EXPECT_EQ(route(2, 32), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(route(2, -1), STATUS_INVALID_PARAMETER);
    // The two refused requests left channel 2 on source 0, hence 0x10000. Channel 3 was not routed
    // and still has its silent digital input.
    EXPECT_THAT(frameCaptured(), ElementsAre(0x20000, 0, 0x10000, 0));
}

TEST_F(Properties, ReadTheInterruptPipe) {
    BenchDevice& device = bench.plug(sim::kClassMidi);
    const DeviceHandle handle(process, device.path());

    device.pressButtons({0x42});
    const auto byte = handle.get<InterruptByteRecord>(ZKIOCTL_READ_INTERRUPT);
    EXPECT_EQ(byte.status, STATUS_SUCCESS);
    EXPECT_EQ(byte.value, 0x42);

    device.pressButtons({1, 2, 3});
    const auto packet = handle.property<InterruptPacketProperty>(ZKPROP_READ_INTERRUPT_PACKET);
    EXPECT_THAT(std::span(packet.data).first(packet.length), ElementsAre(1, 2, 3));

    // No button has been pressed since the packet was read, so both reads are given up and end as
    // cancelled.
    EXPECT_EQ(handle.get<InterruptByteRecord>(ZKIOCTL_READ_INTERRUPT).status, STATUS_CANCELLED);
    EXPECT_EQ(handle.tryProperty(ZKPROP_READ_INTERRUPT_PACKET).status, STATUS_CANCELLED);

    const DeviceHandle withoutPipe = open(sim::kClassDuplex);
    EXPECT_EQ(withoutPipe.get<InterruptByteRecord>(ZKIOCTL_READ_INTERRUPT).status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(withoutPipe.tryProperty(ZKPROP_READ_INTERRUPT_PACKET).status, STATUS_INVALID_DEVICE_STATE);
}

// Nobody presses the buttons, so the device holds each read until the driver gives up on it. A read must not keep a
// reconfiguration or a removal waiting that long, nor leave its client waiting for a pipe that has gone.
TEST_F(Properties, AReadThatTheDeviceHoldsEndsAtOnceWhenItsPipeGoes) {
    const std::pair<const char*, uint32_t> kReads[] = {{"a byte", ZKIOCTL_READ_INTERRUPT},
                                                       {"a packet", ZKIOCTL_PROPERTY_REQUEST}};
    // Each act comes from outside the blocked reader: the reconfiguration goes through a second
    // handle, opened by another process.
    const std::pair<const char*, std::function<void(BenchDevice&)>> kEnds[] = {
        {"reconfigured",
         [&](BenchDevice& device) { DeviceHandle(process, device.path()).property(ZKPROP_RECONFIGURE); }},
        {"unplugged", [](BenchDevice& device) { device.unplug(); }},
    };
    for (const auto& [read, code] : kReads) {
        for (const auto& [end, act] : kEnds) {
            SCOPED_TRACE(std::string(read) + ", " + end);
            BenchDevice& device = bench.plug(sim::kClassMidi);
            sim::Process reader;
            DeviceHandle handle(reader, device.path());
            std::optional<sim::Time> ended;
            const HANDLE thread = reader.createThread([&, request = code] {
                DevicePropertyRequest record{.code = ZKPROP_READ_INTERRUPT_PACKET};
                handle.exchange(request, &record,
                                request == ZKIOCTL_READ_INTERRUPT ? sizeof(InterruptByteRecord) : sizeof(record));
                ended = bench.machine().now();
            });
            bench.sleep(100ms);
            // Had the read ended by now, the time measured below would say nothing about the act.
            ASSERT_FALSE(ended) << "the device holds the read";

            const sim::Time asked = bench.machine().now();
            act(device);
            EXPECT_TRUE(bench.machine().sleepUntil([&] { return ended.has_value(); }, 5s));
            // For a read that has not ended, the latest possible time stands in, and the
            // comparison fails instead of reading an empty optional.
            EXPECT_LE(ended.value_or(sim::Time::max()) - asked, 20ms);
            reader.wait(thread);
            reader.close(thread);
        }
    }
}

}  // namespace
}  // namespace test
