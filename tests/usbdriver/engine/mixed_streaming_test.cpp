// The products that play over an isochronous pipe and report their clock on a feedback pipe.
#include <gmock/gmock.h>

#include "simulator/devices/layout.h"
#include "tests/usbdriver/engine/stream_rig.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Speed;

// Plays and records level-coded audio on simulated products and disturbs running streams, then
// checks the routing, the silence and the notifications that result. levelOf() gives each channel
// a constant level, and sourcesOf() turns samples back into channel numbers: channel 2 is sent as
// 0x30000, which reads back as 3. Each test sets up a StreamRig, lets the bench run for a while
// and only then compares.
constexpr int32_t levelOf(uint32_t channel) {
    return static_cast<int32_t>(channel + 1) << 16;
}

// The channel, counted from 1, whose level each sample has; 0 for silence.
std::vector<int32_t> sourcesOf(std::span<const int32_t> frame) {
    std::vector<int32_t> sources;
    for (const int32_t sample : frame) {
        sources.push_back(sample / levelOf(0));
    }
    return sources;
}

TEST(OutputRouting, ChoosesThePairForEachOutputWhileTheStreamRuns) {
    struct Case {
        int32_t first;
        int32_t second;
        std::vector<int32_t> sources;
    };
    // Each row after the first changes one route only, so each output is seen to switch while the
    // other stays. In {1, 0} the first output takes channels 3 and 4 and the second keeps 1 and 2.
    const Case kCases[] = {{0, 0, {1, 2, 1, 2}}, {1, 0, {3, 4, 1, 2}}, {1, 1, {3, 4, 3, 4}}, {0, 1, {1, 2, 3, 4}}};
    StreamRig rig({.id = {0x0644, 0x8034}, .speed = Speed::High});
    rig.client.play([](uint64_t, uint32_t channel) { return levelOf(channel); });
    rig.startAndSettle();
    rig.device.audio().startRecording();
    for (const Case& row : kCases) {
        rig.client.device().property(ZKPROP_SET_CHANNEL_ROUTE, ChannelRouteProperty{0, 0, row.first});
        rig.client.device().property(ZKPROP_SET_CHANNEL_ROUTE, ChannelRouteProperty{0, 1, row.second});
        rig.bench.sleep(50ms);
        // The recording has run since before the first row, so only its newest entry is sure to
        // have the routes just set.
        EXPECT_EQ(sourcesOf(std::span(rig.device.audio().recording().back()).first(4)), row.sources);
    }
}

TEST(DigitalInput, IsSilentWhileItHasNoSignal) {
    struct Case {
        sim::UsbId id;
        uint32_t digitalRate;
        std::vector<int32_t> sources;
    };
    const Case kCases[] = {
        {{0x0644, 0x8020}, 0, {1, 2, 0, 0}},
        {{0x0644, 0x8020}, 48000, {1, 2, 3, 4}},
        {{0x0644, 0x8035}, 0, {1, 2, 3, 4, 0, 0}},
        {{0x0644, 0x8025}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0}},
        {{0x0A4A, 0xFF01}, 0, {1, 2, 3, 4, 5, 6, 0, 0}},
        {{0x1210, 0x0018}, 0, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& row : kCases) {
        StreamRig rig({.id = row.id, .speed = Speed::High});
        rig.device.registers().digitalInputRate = row.digitalRate;
        rig.client.device().property(ZKPROP_RECONFIGURE);
        rig.device.audio().send([](uint64_t, uint32_t channel) { return levelOf(channel); });
        rig.client.startRecording();
        rig.client.start();
        rig.bench.sleep(60ms);
        // Samples are counted from the end, so a row must list as many sources as the product has
        // input channels; last(4) is then one whole frame of a four-channel product.
        EXPECT_EQ(sourcesOf(std::span(rig.client.recording()).last(row.sources.size())), row.sources)
            << sim::toString(row.id);
    }
}

TEST(Feedback, BadPacketsRestartAStreamThatHasJustBegunAndBreakOneThatKeepsGettingThem) {
    struct Case {
        bool atStart;
        uint32_t packets;
        uint32_t notifications;
    };
    // The limits are tried from both sides: 20 bad packets pass at the start and 21 restart the
    // stream, while a settled one bears 40 and breaks at 41.
    constexpr Case kCases[] = {
        {true, 20, 0}, {true, 21, STC_STREAM_STARTED}, {false, 40, 0}, {false, 41, STC_STREAM_BROKEN}};
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.packets);
        StreamRig rig({.id = sim::kAnyIsocProduct, .speed = Speed::High});
        rig.client.start();
        // Drops what the start itself has announced, so that STC_STREAM_STARTED further down means
        // a second start.
        rig.notifications();
        rig.bench.sleep(row.atStart ? 0ms : kSettlingTime);
        rig.device.faults().resizePackets(sim::kFeedbackEndpoint, 0, row.packets);
        rig.bench.sleep(600ms);

        EXPECT_EQ(rig.notifications(), row.notifications);
        if (row.notifications != STC_STREAM_BROKEN) {
            EXPECT_TRUE(rig.staysFlawless());
        }
    }
}

TEST(LateThread, PastAllFeedbackOrKeepAliveRequestsTheStreamStartsAgain) {
    for (const sim::UsbId id : {sim::kAnyIsocProduct, sim::kAnyBulkProduct}) {
        StreamRig rig({.id = id, .speed = Speed::High});
        rig.startAndSettle();
        rig.notifications();
        rig.realTimeThread().makeLate(200ms);
        // Waits out the delay itself, then leaves the restarted stream time to settle before it is
        // judged.
        rig.bench.sleep(200ms + 2 * kSettlingTime);

        EXPECT_EQ(rig.notifications(), STC_STREAM_STARTED) << sim::toString(id);
        EXPECT_TRUE(rig.staysFlawless()) << sim::toString(id);
    }
}

}  // namespace
}  // namespace test
