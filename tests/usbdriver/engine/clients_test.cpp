// Real-time clients coming, going and misbehaving on a running stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Runs streaming clients against a simulated device and checks what the device plays, what the
// clients capture and what appears in the block that a client shares with the driver. Where
// clients play constants, the level at the first output tells who is heard, since it is the sum of
// their values. Where they exchange a pattern with the device, tallies at both ends count the
// frames that break it. The tests let the stream settle, act through the shared block, a request
// or a handle, and then look at the output or the tallies again.
constexpr int32_t kFullScale = 0x7FFFFF00;
// Where Windows starts the threads of a process of normal priority.
constexpr KPRIORITY kNormalPriority = 8;

class Clients : public testing::Test {
protected:
    // Adding the device and plugging it in are separate steps here, so that the format can be
    // stored between them.
    explicit Clients(sim::UsbId product = sim::kClassDuplex, StoredFormat format = {48000, 2, 24, 2, 24})
        : device(bench.add(product)) {
        bench.storeFormat(format);
        device.plug();
        device.audio().sendPattern();
    }

    // Lets the stream run in, and starts the counts from there.
    void settle(StreamingClient& client) {
        bench.sleep(250ms);
        client.resetStatistics();
        device.audio().resetStatistics();
    }

    // Call settle first, or the frames of the start count too. A format without inputs has nothing
    // to capture, so only its output is judged.
    void expectUndisturbed(const StreamingClient& client) {
        EXPECT_TRUE(client.state().format.inChannels == 0 || client.captured().flawless()) << client.captured();
        EXPECT_TRUE(device.audio().played().flawless()) << device.audio().played();
    }

    // What the first output plays meanwhile, with each run of one value given once.
    std::vector<int32_t> levelsDuring(const std::function<void()>& events) {
        // Frames recorded before the events are skipped by their number. The span is made only
        // after the events, because the recording grows while they run. Frames of 0x100, 0x100, 0,
        // 0, 0x200 give the levels 0x100, 0, 0x200.
        device.audio().startRecording();
        const size_t first = device.audio().recording().size();
        events();
        std::vector<int32_t> levels;
        for (const sim::AudioFrame& frame : std::span(device.audio().recording()).subspan(first)) {
            if (levels.empty() || levels.back() != frame[0]) {
                levels.push_back(frame[0]);
            }
        }
        return levels;
    }

    // The first 100 ms let sound from before a change run out. A steady output then gives exactly
    // one level, and a change within the last 20 ms gives more.
    std::vector<int32_t> settledLevels() {
        bench.sleep(100ms);
        return levelsDuring([&] { bench.sleep(20ms); });
    }

    // Must stay ahead of the device reference, whose initializer calls the bench: members are
    // initialized in the order of their declaration.
    Bench bench;
    BenchDevice& device;
};

TEST_F(Clients, AreMixedAndClipped) {
    StreamingClient first(device.path());
    StreamingClient second(device.path(), Wake::Event);
    StreamingClient third(device.path());
    first.start();
    second.start();
    third.start();

    // Three inputs and the level expected for their sum. In the second row 0x40000000 twice is
    // already 0x80000000, past the top, so the result stays at full scale. In the last row the sum
    // is 0x7FFFFE00, which fits; clipping after the first two would leave -0x100 instead.
    const std::array<int32_t, 4> cases[] = {
        {0x100, 0x20000, -0x3000000, -0x2FDFF00},
        {0x40000000, 0x40000000, 0x100, kFullScale},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        // Only the whole sum is clipped.
        {kFullScale, kFullScale, INT32_MIN, 0x7FFFFE00},
    };
    for (const auto& [a, b, c, sum] : cases) {
        first.playConstant(a);
        second.playConstant(b);
        third.playConstant(c);
        EXPECT_THAT(settledLevels(), ElementsAre(sum));
    }
}

TEST_F(Clients, AreNotHeardBesideThePrimaryOutputFile) {
    StreamingClient first(device.path());
    StreamingClient second(device.path());
    first.playConstant(0x100);
    second.playConstant(0x200);
    first.start();
    second.start();

    // The property belongs to the file that sets it: the second reads as primary, while the first
    // still reads 0.
    EXPECT_EQ(second.io().property(ZKPROP_SET_PRIMARY_OUTPUT_FILE, 1, ZKIOCTL_SELECT_FILE), 1U);
    EXPECT_EQ(first.io().property(ZKPROP_GET_PRIMARY_OUTPUT_FILE, 0, ZKIOCTL_SELECT_FILE), 0U);
    EXPECT_EQ(first.io().property(ZKPROP_SET_FIRST_FILE, 1, ZKIOCTL_SELECT_FILE), 1U);
    EXPECT_THAT(settledLevels(), ElementsAre(0x200));

    // A zero from the first file also ends the claim of the second, so both are heard again: 0x100
    // + 0x200.
    EXPECT_EQ(first.io().property(ZKPROP_SET_PRIMARY_OUTPUT_FILE, 0, ZKIOCTL_SELECT_FILE), 0U);
    EXPECT_THAT(settledLevels(), ElementsAre(0x300));

    // Two must remain, since a lone client is heard whichever file is the primary one.
    StreamingClient third(device.path());
    third.playConstant(0x400);
    third.start();
    // The claim has to end with its owner. If it outlived the exit, the two that remain would not
    // both be heard as 0x100 + 0x400.
    second.io().property(ZKPROP_SET_PRIMARY_OUTPUT_FILE, 1, ZKIOCTL_SELECT_FILE);
    second.exit();
    EXPECT_THAT(settledLevels(), ElementsAre(0x500));
    EXPECT_EQ(first.io().property(ZKPROP_GET_FIRST_FILE, 0, ZKIOCTL_SELECT_FILE), 1U);
}

TEST_F(Clients, AreWokenOnlyOnceReadyAndKeepTheTimeOfTheFirstWake) {
    StreamingClient client(device.path());
    ASSERT_EQ(client.attach(), STATUS_SUCCESS);
    // Attaching alone starts the input, so the ring fills, but the position and the trigger time
    // keep their initial values until the client says that it is ready.
    bench.sleep(100ms);
    EXPECT_GT(client.captureRing().mFramesWritten, 0U);
    EXPECT_EQ(client.block().rtsFramePosIn, -1);
    EXPECT_EQ(client.block().mTriggerTime, 0);

    // The stall keeps the client from answering its first wake, so that what the driver wrote for
    // it can still be read 100 ms later.
    client.stall(200ms);
    client.becomeReady();
    ASSERT_TRUE(bench.machine().sleepUntil([&] { return client.block().mTriggerTime != 0; }, 50ms));
    const int64_t firstWake = client.block().mTriggerTime;
    EXPECT_NEAR(firstWake, sim::performanceCounterAt(bench.machine().now()), sim::Ticks(1ms).count());
    EXPECT_GE(client.captureRing().availableFrames(client.block().rtsFramePosIn), 256);

    bench.sleep(100ms);
    EXPECT_EQ(client.block().mTriggerTime, firstWake);
    bench.sleep(300ms);
    EXPECT_TRUE(client.captured().flawless()) << "a stall within the ring's length loses no input";
}

TEST_F(Clients, KeepTheirAttachmentThroughARefusedOne) {
    StreamingClient client(device.path());
    client.start();
    settle(client);

    const auto block = std::bit_cast<uint64_t>(&client.block());
    const auto readOnly = std::bit_cast<uint64_t>(&client.captureRing());
    // A zero address, one in the upper half of the address space, the capture ring in place of the
    // block, the block's address two bytes off, and the right address with another first field.
    const AttachFileRecord refused[] = {{1, 0}, {1, 0xFFFF800000001000}, {1, readOnly}, {1, block + 2}, {2, block}};
    for (const AttachFileRecord& record : refused) {
        // The number printed on failure is the index of the record in the array.
        EXPECT_FALSE(NT_SUCCESS(client.io().set(ZKIOCTL_ATTACH_FILE, record))) << &record - refused;
        bench.sleep(20ms);
    }
    expectUndisturbed(client);
}

TEST_F(Clients, AreHeardOnceAfterAttachingTwice) {
    StreamingClient client(device.path());
    client.playConstant(0x100);
    client.start();
    bench.sleep(100ms);

    // There is no stop in between. A client entered twice would be heard as 0x200, and one stop
    // would leave it playing at 0x100.
    client.start();
    EXPECT_THAT(settledLevels(), ElementsAre(0x100));
    client.stop();
    EXPECT_THAT(settledLevels(), ElementsAre(0));
}

// A ring holds 1.4 s here, so whatever stayed in it would come round within each of these waits.
TEST_F(Clients, NeverHaveTheirAudioPlayedTwice) {
    StreamingClient client(device.path());
    client.playConstant(0x100);
    client.start();
    // Longer than the ring, so that 0x100 has been written to every place in it before the stall.
    bench.sleep(1500ms);

    // The stall outlasts the ring's 1.4 s, which costs exactly one overrun. Sound left in the ring
    // would add a second 0x100 to the levels.
    client.stall(1500ms);
    client.playConstant(0x200);
    EXPECT_THAT(levelsDuring([&] { bench.sleep(3s); }), ElementsAre(0x100, 0, 0x200));
    EXPECT_EQ(client.overruns(), 1U);

    const auto stopAndStart = [&] {
        client.stop();
        bench.sleep(100ms);
        client.playConstant(0x300);
        client.start();
        bench.sleep(100ms);
    };
    EXPECT_THAT(levelsDuring(stopAndStart), ElementsAre(0x200, 0, 0x300));
}

TEST_F(Clients, GiveSilenceForFramesThatTheySkip) {
    StreamingClient client(device.path());
    AudioSM& ring = client.block().playbackRing;
    // Marks the whole ring before the client starts. The 1.5 s below go once round it, so a place
    // played without having been written would be heard as a level of its own.
    ring.mSamples.fill(0x777);
    client.playConstant(0x100);
    client.start();
    EXPECT_THAT(levelsDuring([&] { bench.sleep(1500ms); }), ElementsAre(0, 0x100));

    client.stall(1h);
    bench.sleep(100ms);
    // Counts 48000 frames, one second at 48 kHz, without giving samples for them. The 500 ms that
    // follow lie within that second and must be silent, although the client played 0x100 before.
    ring.writeFrames(nullptr, 48000, 0);
    EXPECT_THAT(levelsDuring([&] { bench.sleep(500ms); }), ElementsAre(0));
}

TEST_F(Clients, AreReadOnlyAsFarAsTheyHaveCountedAndInTheDriversLayout) {
    StreamingClient client(device.path());
    AudioSM& ring = client.block().playbackRing;
    client.stall(1h);
    client.start();
    bench.sleep(100ms);

    // Puts samples in the ring without raising the count of frames written, so none of them may be
    // heard yet.
    for (size_t i = 0; i < ring.mSamples.size(); ++i) {
        ring.mSamples[i] = i % 2 == 0 ? 1 : 2;
    }
    EXPECT_THAT(settledLevels(), ElementsAre(0));

    // With the false channel count, the first output would take the 1s and 2s in turn and give
    // 0x100 and 0x200. The single level 0x100 shows that the driver keeps to two channels; a ring
    // sample of 1 comes out as 0x100.
    ring.mChannelsPerFrame = 1;
    ring.mMaxFrames = 7;
    ring.mFramesWritten += 48000;
    EXPECT_THAT(settledLevels(), ElementsAre(0x100));
}

TEST(ClientsOfABrokenStream, AreAllDetached) {
    Bench bench;
    BenchDevice& device = bench.plug(sim::kAnyDuplexProduct);
    std::array clients = {StreamingClient(device.path()), StreamingClient(device.path()),
                          StreamingClient(device.path())};
    for (StreamingClient& client : clients) {
        client.start();
    }
    bench.sleep(50ms);

    // Shrinks the capture packets to nothing, which the driver has to give up on within the two
    // seconds below.
    device.faults().resizePackets(sim::kCaptureEndpoint, 0, 400);
    bench.sleep(2s);

    for (StreamingClient& client : clients) {
        EXPECT_NE(client.device().takeNotification().what & STC_STREAM_BROKEN, 0U);
        EXPECT_EQ(client.thread().priority(), kNormalPriority) << "its buffer-switch registration is still there";
    }
}

// One device and format on which the Neighbours tests run. The name becomes the last part of the
// test's name.
struct Rig {
    const char* name;
    sim::UsbId product;
    StoredFormat format;
};

class Neighbours : public Clients, public testing::WithParamInterface<Rig> {
protected:
    Neighbours() : Clients(GetParam().product, GetParam().format) {}
};

TEST_P(Neighbours, JoinStallAndLeaveUnnoticed) {
    StreamingClient early(device.path());
    early.playConstant(0);
    early.start();
    StreamingClient client(device.path());
    client.start();
    settle(client);
    // Empties the notification, so that the comparison at the end sees only what the neighbours
    // caused.
    client.device().takeNotification();

    StreamingClient late(device.path(), Wake::Event);
    late.playConstant(0);
    // The early client's stall of 150 ms outlasts its own step of 100 ms, so the late one stops in
    // the middle of it. The last event closes the late client's handle without a stop.
    const std::function<void()> events[] = {
        [&] { late.start(); }, [&] { early.stall(150ms); }, [&] { late.stop(); },
        [&] { early.exit(); }, [&] { late.start(); },       [&] { late.io().close(); },
    };
    for (const auto& event : events) {
        event();
        bench.sleep(100ms);
    }

    expectUndisturbed(client);
    EXPECT_EQ(client.device().takeNotification(), StcNotification{}) << "the stream was restarted";
}

TEST_P(Neighbours, CannotDoHarmByRewritingTheirBlock) {
    StreamingClient client(device.path());
    StreamingClient hostile(device.path());
    client.start();
    // Stalled for an hour, the client's own thread does not write over the values that the test
    // puts in its block.
    hostile.stall(1h);
    hostile.start();
    settle(client);

    AudioSM& ring = hostile.block().playbackRing;
    // Zero, small values and the edges of the signed and unsigned ranges. In the signed fields
    // 0x80000000 becomes INT32_MIN and 0xFFFFFFFF becomes -1.
    for (const uint32_t value : {0U, 1U, 33U, 0x7FFFFFFFU, 0x80000000U, 0xFFFFFFFFU}) {
        ring.mChannelsPerFrame = value;
        ring.mMaxFrames = value;
        ring.mWriteOffset = value;
        ring.mAnchors[0] = {.position = value, .timeSpan = INT64_MIN, .frameSpan = static_cast<int32_t>(value)};
        hostile.block().mTriggerFrames = value;
        hostile.block().rtsFramePosIn = static_cast<int32_t>(value);
        bench.sleep(30ms);
    }

    expectUndisturbed(client);
}

// The playback-only rig has no inputs, which is the case where expectUndisturbed leaves the
// capture tally out.
INSTANTIATE_TEST_SUITE_P(Clients, Neighbours,
                         testing::Values(Rig{"Duplex", sim::kClassDuplex, {48000, 2, 24, 2, 24}},
                                         Rig{"PlaybackOnly", sim::kClassPlaybackOnly, {48000, 0, 24, 2, 24}},
                                         Rig{"Bulk", sim::kAnyBulkProduct, {48000, 8, 24, 8, 24}}),
                         [](const auto& rig) { return rig.param.name; });

// Now and then the jitter has stopped the pass between two clients. It is held there while the second one goes.
TEST(ClosingClients, NeverFreeWhatAPassIsUsing) {
    Bench bench({.jitter = 300us});
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    StreamingClient steady(device.path());
    StreamingClient passing(device.path(), Wake::Event);
    // Closed at once, because each round opens the file anew before it starts the client.
    passing.io().close();
    steady.start();

    for (int round = 0; round < 100; ++round) {
        passing.io() = {passing.process(), device.path() + kIoFile};
        passing.start();
        bench.sleep(5ms);
        // The wake time is stamped in the middle of the walk over the clients.
        steady.stall(12ms);
        // Looks every 10 us, so that the stamp is seen while the pass that wrote it may still be
        // on its way to the next client.
        bench.machine().sleepUntil([&] { return steady.block().mTriggerTime != 0; }, 50ms, 10us);
        // Holds the real-time thread for 4 ms, and the close falls within that time. The 20 ms
        // afterwards let the pass finish before the next round.
        bench.machine().realTimeThreads().front()->makeLate(4ms);
        passing.io().close();
        bench.sleep(20ms);
    }

    steady.resetStatistics();
    bench.sleep(50ms);
    EXPECT_GT(steady.switches(), 0U);
}

TEST_F(Clients, SeeThePeaksOnlyWhileSomeoneSubscribes) {
    // The peak of the first input is a negative sample in one frame of a hundred, so a meter that
    // looked only at the latest sample or at positive ones would miss it.
    device.audio().send([](uint64_t frame, uint32_t channel) {
        return channel == 0 ? (frame % 100 == 0 ? -0x12345600 : 0x100) : INT32_MIN;
    });
    StreamingClient client(device.path());
    client.play([](uint64_t, uint32_t channel) { return channel == 0 ? kFullScale : -0x2000000; });
    client.start();
    const auto levelsAfterAWhile = [&] {
        bench.sleep(100ms);
        return client.device().get<std::array<int32_t, 64>>(ZKIOCTL_GET_LEVELINFOEX);
    };
    constexpr std::array<int32_t, 64> kNone{};
    EXPECT_EQ(levelsAfterAWhile(), kNone);

    // A detach too many is not held against the next subscriber.
    client.io().request(ZKIOCTL_LEVELINFOEX_DETACH);
    DeviceHandle meter(client.process(), device.path());
    meter.request(ZKIOCTL_LEVELINFOEX_ATTACH);
    // Peaks are magnitudes, with inputs from index 0 and outputs from index 32. The magnitude of
    // INT32_MIN does not fit in 32 bits, so it reads as INT32_MAX.
    std::array<int32_t, 64> expected = {0x12345600, INT32_MAX};
    expected[32] = kFullScale;
    expected[33] = 0x2000000;
    EXPECT_EQ(levelsAfterAWhile(), expected);

    meter.request(ZKIOCTL_LEVELINFOEX_ATTACH);
    bench.sleep(20ms);
    meter.close();
    // The coarse levels are the top bytes of the same peaks: 0x12345600 gives 0x12 and 0x2000000
    // gives 0x02. This read also clears the peaks, so the last check would find new ones if a
    // subscription were left.
    const auto coarse = client.device().get<LevelInfo>(ZKIOCTL_GET_LEVELINFO);
    EXPECT_THAT(std::span(coarse.input).first(3), ElementsAre(0x12, 0x7F, 0));
    EXPECT_THAT(std::span(coarse.output).first(3), ElementsAre(0x7F, 0x02, 0));
    EXPECT_EQ(levelsAfterAWhile(), kNone) << "closing gives back both subscriptions, and reading clears";
}

// The count of subscribers is the device's, so a handle gives back only what it took: neither another client's meters
// nor those of a product whose meters always run are worn down by handles that never subscribed, or did so only once.
TEST(LevelMeters, AreGivenBackOnlyByTheHandleThatTookThem) {
    const std::tuple<const char*, sim::UsbId, bool> kCases[] = {
        {"another client's", sim::kClassDuplex, true},
        {"a product's own", {0x1346, 0x100A}, false},
    };
    for (const auto& [whose, id, subscribes] : kCases) {
        SCOPED_TRACE(whose);
        Bench bench;
        BenchDevice& device = bench.plug(id);
        device.audio().sendPattern();
        StreamingClient client(device.path());
        client.start();
        if (subscribes) {
            client.device().request(ZKIOCTL_LEVELINFOEX_ATTACH);
        }

        sim::Process stranger;
        const DeviceHandle never(stranger, device.path());
        // Far more detaches than there are subscribers, all from a handle that never attached.
        for (int detach = 0; detach < 1001; ++detach) {
            never.request(ZKIOCTL_LEVELINFOEX_DETACH);
        }
        const DeviceHandle once(stranger, device.path() + kControlFile);
        once.request(ZKIOCTL_LEVELINFOEX_ATTACH);
        once.request(ZKIOCTL_LEVELINFOEX_DETACH);
        // The second detach has nothing of its own to give back and must not take the client's
        // subscription.
        once.request(ZKIOCTL_LEVELINFOEX_DETACH);
        DeviceHandle closing(stranger, device.path() + kIoFile);
        closing.request(ZKIOCTL_LEVELINFOEX_ATTACH);
        closing.close();

        // Reading clears the peaks, so those found 100 ms later were measured after all the
        // detaches.
        client.device().get<LevelInfoEx>(ZKIOCTL_GET_LEVELINFOEX);
        bench.sleep(100ms);
        const auto levels = client.device().get<LevelInfoEx>(ZKIOCTL_GET_LEVELINFOEX);
        EXPECT_TRUE(std::ranges::any_of(levels.input, [](int32_t peak) { return peak != 0; }));
    }
}

}  // namespace
}  // namespace test
