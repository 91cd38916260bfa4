/*
 * Checks which sample rates the driver offers and what becomes of a stream when the rate changes,
 * whether the host asks for it or a second client does. Most tests plug a simulated device, start
 * a host on it, change the rate and then judge the echo of the host's own output, the shape that
 * the device runs at and the messages that the host got. A change that the host's buffers survive
 * is announced by rate or latency messages, and one that they don't survive by a reset request.
 * The stored PerformanceMode matters because it decides whether the buffer size follows the rate,
 * and it is set before the device is plugged in. Messages from the second client's change reach
 * the host while the test pumps.
 */
#include <cmath>
#include <thread>

#include "shared/io_control.h"
#include "tests/asio/support/asio_fixture.h"
#include "tests/asio/support/system_sound.h"

namespace test {
namespace {

using SampleRate = AsioTest;

TEST_F(SampleRate, OnlyWhatTheProductRunsAtIsOffered) {
    struct Case {
        sim::UsbId id;
        std::vector<double> rates;
        bool onFullSpeedBus = false;
    };
    // The same product comes twice: on a full speed bus it loses 88200 and 96000.
    const Case cases[] = {
        {sim::kClassDuplex, {32000, 44100, 48000, 88200, 96000, 176400, 192000}},
        {sim::kClassRateRange, {32000, 44100, 48000, 88200, 96000}},
        {{0x0A4A, 0x0003}, {44100, 48000, 88200, 96000}},
        {{0x0A4A, 0x0003}, {44100, 48000}, true},
        {{0x1654, 0x0104}, {44100, 48000}},
    };
    for (const Case& row : cases) {
        const sim::Product& product = *sim::findProduct(row.id);
        sim::AudioDevice& device = mRig.add(product, row.onFullSpeedBus ? sim::Speed::Full : product.bestSpeed());
        ASSERT_TRUE(mRig.plug(device));
        std::vector<double> offered;
        {
            TestHost host;
            // The odd values must be refused, not rounded or converted into something that is
            // offered. The list ascends like the expected ones, so the vectors can be compared
            // directly.
            for (const double rate : {-1.0, 0.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0,
                                      192000.0, 1e30, std::nan("")}) {
                if (host->canSampleRate(rate) == ASE_OK) {
                    offered.push_back(rate);
                }
            }
        }
        EXPECT_EQ(offered, row.rates) << sim::toString(row.id);
        mRig.unplug(device);
    }
}

TEST_F(SampleRate, ChangesWhileRunningAndBackWithoutAStart) {
    sim::AudioDevice& device = plug(sim::kAnyBulkProduct);
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    pump(50ms);

    ASSERT_EQ(host->setSampleRate(48000), ASE_OK);
    // The number of switches so far is also the index of the next one, the first at the new rate.
    const size_t first = host.switchCount();

    // As a host's display would, before the next switch.
    std::thread([&] {
        ASIOSamples position;
        ASIOTimeStamp time;
        // Asking for the position must not use up the news of the changed rate, which is meant for
        // the next switch. The checks below still expect it there.
        host->getSamplePosition(&position, &time);
    }).join();
    const Echo echo = listen(host);
    EXPECT_TRUE(echo.isFlawless()) << echo;
    EXPECT_EQ(shapeOf(device).rate, 48000U);
    EXPECT_EQ(host.latencies(), std::pair(307, 1133));
    EXPECT_EQ(std::pair(host.latencyMessages, host.resetRequests), std::pair(1, 0));
    const std::vector<BufferSwitch> switches = host.switches();
    EXPECT_EQ(switches[first].time.sampleRate, 48000);
    EXPECT_EQ(switches[first].time.flags & kSampleRateChanged, kSampleRateChanged);
    // The flag marks one switch only.
    EXPECT_EQ(switches[first + 1].time.flags & kSampleRateChanged, 0U);

    host->stop();
    ASSERT_EQ(host->setSampleRate(96000), ASE_OK);
    ASSERT_EQ(host->setSampleRate(48000), ASE_OK);
    EXPECT_EQ(shapeOf(device).rate, 48000U);

    // Setting the rate that is already in force must send the device no request at all.
    mRig.run([&] { device.controlLog().clear(); });
    EXPECT_EQ(host->setSampleRate(48000), ASE_OK);
    mRig.run([&] { EXPECT_TRUE(device.controlLog().empty()); });

    // The host has not been told of this one.
    ASSERT_EQ(secondClient()->setSampleRate(88200), ASE_OK);
    EXPECT_EQ(host->setSampleRate(48000), ASE_OK);
    EXPECT_EQ(shapeOf(device).rate, 48000U);
    EXPECT_TRUE(mMessageBoxes.shown.empty());
}

TEST_F(SampleRate, ANewBufferSizeNeedsANewDriverObject) {
    mRig.storeParameter("PerformanceMode", 1);
    plug(sim::kAnyIsocProduct);
    {
        // The scope ends this driver object, so that the host below gets a new one.
        TestHost host;
        EXPECT_EQ(host.bufferSize(), 49);
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        EXPECT_EQ(host->setSampleRate(96000), ASE_OK);
        EXPECT_EQ(host.resetRequests, 1);
        // In this mode the size belongs to the rate, so the object that still has the old buffers
        // refuses to start again after asking for its reset.
        EXPECT_EQ(host->start(), ASE_NotPresent);
        EXPECT_TRUE(mMessageBoxes.shown.empty());

        // A host that takes no messages cannot be asked to reset, so the user is told in a message
        // box.
        host.acceptsMessages = false;
        EXPECT_EQ(host->setSampleRate(48000), ASE_OK);
        ASSERT_FALSE(mMessageBoxes.shown.empty());
        EXPECT_EQ(mMessageBoxes.shown.back(), kRestartMessage);
    }
    TestHost host;
    // The device has kept 48000 from the first host, and the new object starts with the size for
    // it: 48 instead of 49.
    EXPECT_EQ(host.bufferSize(), 48);
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    EXPECT_TRUE(listen(host).isFlawless());
}

TEST_F(SampleRate, EachRateGetsBackTheFormatThatItHad) {
    sim::AudioDevice& device = plug(sim::kClassDuplex);
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    ASSERT_EQ(host->setSampleRate(48000), ASE_OK);
    EXPECT_EQ(shapeOf(device), (sim::StreamShape{48000, {2, 32}, {2, 32}}));
    // On leaving 44100 the driver has stored that rate's format under a key of its own. That is
    // where the 16 bits come from on the way back, although 48000 ran with 32.
    EXPECT_EQ(storedDword(kSettingsKey + "\\Last_44100", "OUT_RES"), 16U);

    ASSERT_EQ(host->setSampleRate(44100), ASE_OK);
    EXPECT_EQ(shapeOf(device), (sim::StreamShape{44100, {2, 16}, {2, 16}}));
    EXPECT_TRUE(listen(host, 1, 16).isFlawless());
}

TEST_F(SampleRate, ARateThatDoesNotTakeIsNoSuccess) {
    // All that it offers at 96 kHz is one output of 16 bits, which is never chosen.
    sim::Product product = *sim::findProduct(sim::kClassDuplex);
    // Only 44100 and 48000 have a format in stereo. 96000 is on the product's list of rates all
    // the same.
    product.configurations[0].playback = {{2, 16, {44100, 48000}}, {1, 16, {96000}}};
    product.configurations[0].capture = {{2, 16, {44100, 48000}}};
    ASSERT_TRUE(mRig.plug(mRig.add(product, sim::Speed::Full)));
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);

    size_t formatRequests = 0;
    // Fails every request to set the format and counts it. All other requests go through.
    const ImportPatch<decltype(DeviceIoControl)> refusal(
        driverModule(), "DeviceIoControl", [&](auto original, HANDLE handle, DWORD code, auto... arguments) {
            formatRequests += code == ZKIOCTL_SET_CHANNELS ? 1 : 0;
            return code == ZKIOCTL_SET_CHANNELS ? FALSE : original(handle, code, arguments...);
        });
    ASSERT_EQ(host->canSampleRate(96000), ASE_OK);
    EXPECT_EQ(host->setSampleRate(96000), ASE_NoClock);
    // Both rates fail with the same answer, and only the count tells them apart. At 96000 no
    // usable format is found, so nothing is asked of the device. At 48000 there is one, and the
    // device refuses it.
    EXPECT_EQ(formatRequests, 0U);
    EXPECT_EQ(host->setSampleRate(48000), ASE_NoClock);
    EXPECT_EQ(formatRequests, 1U);
    // After both failures the old rate still stands and the stream runs on unharmed.
    EXPECT_EQ(host.rate(), 44100);
    EXPECT_TRUE(listen(host, 0, 16).isFlawless());
}

TEST_F(SampleRate, TheChannelBlockedProductRunsAtEveryRateThatItOffers) {
    sim::AudioDevice& device = plug({0x0A4A, 0xD064});
    // The higher the rate, the fewer channels: 32, then 16 from 88200 and 8 from 176400. The order
    // makes the number fall and also rise again from one host to the next.
    const std::pair<uint32_t, int32_t> channelsByRate[] = {{48000, 32}, {44100, 32}, {176400, 8},
                                                           {192000, 8}, {88200, 16}, {96000, 16}};
    for (const auto& [rate, channels] : channelsByRate) {
        TestHost host;
        ASSERT_EQ(host->setSampleRate(rate), ASE_OK) << rate;
        EXPECT_EQ(std::pair(host.inputs(), host.outputs()), std::pair(channels, channels)) << rate;
        // One channel each way exists at each of these rates.
        ASSERT_EQ(host.createBuffers({0}, {0}), ASE_OK);
        ASSERT_EQ(host->start(), ASE_OK);
        EXPECT_TRUE(listen(host).isFlawless()) << rate;
        EXPECT_EQ(shapeOf(device).rate, rate);
    }
}

TEST_F(SampleRate, AHostHearsOfAChangeThatItMissedButNotOfOneThatItUndid) {
    plug(sim::kClassDuplex);
    TestHost host;
    ASSERT_EQ(host.createBuffers(), ASE_OK);
    // The host has buffers but isn't running, so it learns of this change when it starts.
    ASSERT_EQ(secondClient()->setSampleRate(48000), ASE_OK);
    ASSERT_EQ(host->start(), ASE_OK);
    pump(50ms);
    EXPECT_EQ(host.rateMessages, std::vector<double>{48000});

    // The host gets to its messages only after it has gone back.
    ASSERT_EQ(secondClient()->setSampleRate(96000), ASE_OK);
    // Lets the rig's time pass without handling the host's messages, as pump would. The news of
    // 96000 is still waiting when the host sets 48000 itself.
    mRig.sleep(50ms);
    ASSERT_EQ(host->setSampleRate(48000), ASE_OK);
    pump(50ms);
    // Still the one message from before: 96000 is out of date by the time the host could hear of
    // it, so it is dropped.
    EXPECT_EQ(host.rateMessages, std::vector<double>{48000});
    EXPECT_EQ(host.rate(), 48000);
}

TEST_F(SampleRate, TheOutputKeepsItsLeadWhenAnotherClientRaisesTheRate) {
    mRig.storeParameter("PerformanceMode", 2);
    plug(sim::kClassDuplex);
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    ASSERT_EQ(secondClient()->setSampleRate(192000), ASE_OK);
    const Echo echo = listen(host);
    EXPECT_TRUE(echo.isFlawless()) << echo;
    // Input and output together are 3128 frames, about 16.3 ms at 192 kHz.
    EXPECT_EQ(host.latencies(), std::pair(264, 2864));
    EXPECT_EQ(std::pair(host.latencyMessages, host.resetRequests), std::pair(1, 0));
}

// In the fastest mode the buffer follows the rate, and the host's periods no longer fit the device's stream. The
// channel blocked product keeps its buffer, but has fewer channels at the higher rates. A host that must reset hears
// nothing else, since some close their stream on each message.
TEST_F(SampleRate, AnotherClientsRateThatTheHostsBuffersDoNotFitHasTheHostReset) {
    constexpr sim::UsbId kChannelBlocked = {0x0A4A, 0xD064};
    // A reset is due when the buffer size changes, as from 96 to 48 frames in the first row, or
    // when channels disappear, as from 32 to 16 on the channel blocked product. Where the rate
    // falls and channels are only gained, as in the last row, the host streams on. channelsAfter
    // is checked only where there is a reset.
    const struct {
        sim::UsbId id;
        uint32_t mode;
        double hostRate, otherRate;
        int32_t bufferAfter, channelsAfter;
        bool resets;
    } cases[] = {
        {sim::kClassDuplex, 1, 96000, 48000, 48, 2, true},   {sim::kClassDuplex, 1, 44100, 96000, 96, 2, true},
        {sim::kClassDuplex, 2, 32000, 48000, 128, 2, false}, {sim::kClassDuplex, 4, 48000, 44100, 256, 2, false},
        {kChannelBlocked, 1, 48000, 96000, 64, 16, true},    {kChannelBlocked, 4, 48000, 96000, 256, 16, true},
        {kChannelBlocked, 4, 88200, 176400, 256, 8, true},   {kChannelBlocked, 6, 88200, 176400, 1024, 8, true},
        {kChannelBlocked, 4, 96000, 48000, 256, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << sim::toString(c.id) << " in mode " << c.mode << ", " << c.hostRate << " to "
                                        << c.otherRate);
        mRig.storeParameter("PerformanceMode", c.mode);
        sim::AudioDevice& device = plug(c.id);
        {
            TestHost host;
            ASSERT_EQ(host->setSampleRate(c.hostRate), ASE_OK);
            ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            // Taken before the change, since the number of inputs may be smaller afterwards.
            const int32_t lastChannel = host.inputs() - 1;
            pump(100ms);
            size_t atReset = 0;
            // Notes how many switches there had been when the request came, to see below whether
            // any followed.
            host.onResetRequest = [&] { atReset = host.switchCount(); };
            ASSERT_EQ(secondClient()->setSampleRate(c.otherRate), ASE_OK);
            // Waits for whichever message comes first. The pumping after it gives any further,
            // unwanted message time to arrive.
            ASSERT_TRUE(pumpUntil([&] { return !host.rateMessages.empty() || host.resetRequests != 0; }));
            pump(200ms);
            EXPECT_EQ(host.bufferSize(), c.bufferAfter);
            EXPECT_EQ(host.rate(), c.otherRate);
            ASSERT_EQ(host.resetRequests, c.resets ? 1 : 0);
            if (c.resets) {
                EXPECT_EQ(std::pair(host.inputs(), host.outputs()), std::pair(c.channelsAfter, c.channelsAfter));
                EXPECT_EQ(host.rateMessages, std::vector<double>{});
                EXPECT_EQ(host.latencyMessages, 0);

                // Stopped at the request: the old buffers would only bring gaps.
                EXPECT_EQ(host.switchCount(), atReset);
                // New buffers are enough here. The same driver object goes on with them.
                host->disposeBuffers();
                ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            } else {
                EXPECT_EQ(host.rateMessages, std::vector{c.otherRate});
            }
            // The highest channel that exists both before and after. From 48000 to 96000 on the
            // channel blocked product that is 15, not 31.
            const Echo echo = listen(host, std::min(lastChannel, host.inputs() - 1));
            EXPECT_TRUE(echo.isFlawless()) << echo;
            EXPECT_EQ(host.resetRequests, c.resets ? 1 : 0);
            EXPECT_TRUE(mMessageBoxes.shown.empty());
        }
        mRig.unplug(device);
    }
}

// Its buffers fit the new rate, but the latencies that it was told no longer hold.
TEST_F(SampleRate, AHostThatTakesNoNewsOfLatenciesHearsOnlyTheResetRequest) {
    plug(sim::kAnyBulkProduct);
    TestHost host;
    host.acceptsLatencyMessages = false;
    ASSERT_EQ(host->setSampleRate(48000), ASE_OK);
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    const std::pair<int32_t, int32_t> before = host.latencies();
    pump(100ms);
    ASSERT_EQ(secondClient()->setSampleRate(96000), ASE_OK);
    ASSERT_TRUE(pumpUntil([&] { return host.resetRequests != 0; }));
    pump(100ms);
    EXPECT_EQ(host.resetRequests, 1);
    EXPECT_EQ(host.rateMessages, std::vector<double>{});
    // Shows that the latencies really did change, which is the reason for the reset in this case.
    EXPECT_NE(host.latencies(), before);
    EXPECT_TRUE(mMessageBoxes.shown.empty());

    host->disposeBuffers();
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    EXPECT_EQ(host.rate(), 96000);
    const Echo echo = listen(host);
    EXPECT_TRUE(echo.isFlawless()) << echo;
}

// The host answers the request but keeps its buffers of 192 frames, where the device's are now 49. Played on, that
// loses nearly half of each second without a word.
TEST_F(SampleRate, AHostThatLetsAResetRequestPassCannotStartOnItsOldBuffers) {
    mRig.storeParameter("PerformanceMode", 1);
    plug(sim::kClassDuplex);
    TestHost host;
    ASSERT_EQ(host->setSampleRate(192000), ASE_OK);
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    pump(100ms);
    ASSERT_EQ(secondClient()->setSampleRate(44100), ASE_OK);
    ASSERT_TRUE(pumpUntil([&] { return host.resetRequests == 1; }));
    // The host has answered the request, so there is no reason yet to turn to the user. That comes
    // only when it starts on the old buffers.
    EXPECT_TRUE(mMessageBoxes.shown.empty());

    host->stop();
    EXPECT_EQ(host->start(), ASE_NotPresent);
    EXPECT_EQ(mMessageBoxes.shown, std::vector<std::string>{kRestartMessage});
    const size_t switches = host.switchCount();
    pump(200ms);
    // The refused start must not leave anything running.
    EXPECT_EQ(host.switchCount(), switches);

    // New buffers are all that it takes.
    host->disposeBuffers();
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    EXPECT_EQ(host.bufferSize(), 49);
    const Echo echo = listen(host);
    EXPECT_TRUE(echo.isFlawless()) << echo;
}

// The audio in flight when another client changes the rate is lost once, and then the stream is whole at the round trip
// that the host is told, with system sound beside it or without.
TEST_F(SampleRate, AnotherClientsRateThatKeepsTheHostsBuffersLeavesOneGap) {
    // deviceLatency is the number of frames by which the told round trip may exceed the measured
    // one.
    const struct {
        sim::UsbId id;
        uint32_t mode;
        double hostRate, otherRate;
        uint32_t deviceLatency;
        bool withSystemSound;
    } cases[] = {
        {sim::kAnyBulkProduct, 1, 48000, 96000, 51, false}, {sim::kAnyBulkProduct, 4, 48000, 96000, 51, false},
        {sim::kAnyBulkProduct, 4, 96000, 48000, 51, false}, {sim::kClassDuplex, 4, 48000, 96000, 136, false},
        {sim::kClassDuplex, 2, 96000, 44100, 136, false},   {sim::kAnyIsocProduct, 4, 44100, 96000, 68, false},
        {sim::kAnyBulkProduct, 1, 48000, 96000, 51, true},  {sim::kClassDuplex, 4, 48000, 96000, 136, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << sim::toString(c.id) << " in mode " << c.mode << ", " << c.hostRate << " to "
                                        << c.otherRate << (c.withSystemSound ? ", with system sound" : ""));
        mRig.storeParameter("PerformanceMode", c.mode);
        if (c.withSystemSound) {
            // Comes before the device is plugged in, while the sound itself is started only after
            // the host has set its rate.
            SystemSound::install(mRig);
        }
        sim::AudioDevice& device = plug(c.id);
        {
            TestHost host;
            ASSERT_EQ(host->setSampleRate(c.hostRate), ASE_OK);
            std::optional<SystemSound> sound;
            if (c.withSystemSound) {
                sound.emplace(mRig, device, static_cast<uint32_t>(c.hostRate));
                // System sound is given time to run before the host opens its stream beside it.
                pump(300ms);
            }
            ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
            pump(300ms);
            // Leaves out the silence at the start of the stream, so that the one gap counted below
            // is that of the rate change.
            host.forgetInput();
            ASSERT_EQ(secondClient()->setSampleRate(c.otherRate), ASE_OK);
            pump(1500ms);
            ASSERT_EQ(host.rateMessages, std::vector{c.otherRate});
            ASSERT_EQ(host.resetRequests, 0);
            const Echo echo = host.echo();
            ASSERT_FALSE(echo.delays.empty());
            // One delay from before the change and one from after it, or a single one if they are
            // equal.
            EXPECT_LE(echo.delays.size(), 2U) << echo;
            EXPECT_EQ(echo.gaps, 1U) << echo;
            // What is lost is at most one round trip at the new rate.
            EXPECT_LE(echo.silentFrames, echo.delays.back()) << echo;
            EXPECT_EQ(echo.wrongFrames, 0U) << echo;
            const auto [input, output] = host.latencies();
            EXPECT_LE(echo.delays.back(), static_cast<uint32_t>(input + output));
            // With the line above this bounds the echo on both sides. For a told round trip of
            // 1440 frames and a deviceLatency of 51, it must come 1389 to 1440 frames late.
            EXPECT_GE(echo.delays.back() + c.deviceLatency, static_cast<uint32_t>(input + output));
        }
        mRig.unplug(device);
    }
}

// Some hosts read the buffer size, then set the rate, then create their buffers with the size that they read, which in
// the fastest mode the rate has changed. They stream with that size, at a lead that fits it, and are told so.
TEST_F(SampleRate, AHostThatReadsTheBufferSizeBeforeItSetsTheRateStreams) {
    const struct {
        sim::UsbId id;
        uint32_t deviceLatency;
    } products[] = {
        {sim::kClassDuplex, 136},
        {{0x0644, 0x800E}, 136},
        {sim::kAnyIsocProduct, 68},
        {sim::kAnyBulkProduct, 51},
    };
    // In the fastest mode the buffer follows the rate: 49 frames at 44.1 kHz, 48 at 48 and 96 at 96 kHz.
    const std::vector<std::pair<double, double>> changes = {{44100, 48000}, {48000, 44100}};
    const std::vector<std::pair<double, double>> fastestChanges = {{44100, 48000}, {48000, 44100},  {48000, 96000},
                                                                   {96000, 48000}, {44100, 192000}, {192000, 44100}};
    for (const auto& [id, deviceLatency] : products) {
        for (uint32_t mode = 1; mode <= 6; ++mode) {
            mRig.storeParameter("PerformanceMode", mode);
            sim::AudioDevice& device = plug(id);
            for (const auto& [from, to] : mode == 1 ? fastestChanges : changes) {
                SCOPED_TRACE(testing::Message()
                             << sim::toString(id) << " in mode " << mode << ", " << from << " to " << to);
                {
                    // A host of its own sets the starting rate and is gone before the real one is
                    // made, which then finds the device at that rate and reads its buffer size
                    // there.
                    TestHost setter;
                    // Not each product offers all of these rates. Such a pair is left out.
                    if (setter->canSampleRate(from) != ASE_OK || setter->canSampleRate(to) != ASE_OK) {
                        continue;
                    }
                    ASSERT_EQ(setter->setSampleRate(from), ASE_OK);
                }
                TestHost host;
                const int32_t size = host.bufferSize();
                ASSERT_EQ(host->setSampleRate(to), ASE_OK);
                // Passes the size read before the change. In the fastest mode from 44100 to 48000
                // that is 49, where the driver would now name 48.
                ASSERT_EQ(host.createBuffers({0, 1}, {0, 1}, size), ASE_OK);
                ASSERT_EQ(host->start(), ASE_OK);

                // Whole from the first frame: silent until its echo, which comes as late as the host is told.
                const auto [input, output] = host.latencies();
                const auto told = static_cast<uint32_t>(input + output);
                // The told frames in milliseconds, with some time on top for the echo itself. 1440
                // frames at 48000 are 30 ms, so the wait is 180 ms.
                pump(std::chrono::milliseconds(static_cast<int64_t>(told * 1000 / to)) + 150ms);
                const Echo echo = host.echo(1);
                ASSERT_EQ(echo.delays.size(), 1U) << echo;
                // The only silence is the wait for the first echo. A gap later on would make the
                // two numbers differ.
                EXPECT_EQ(echo.silentFrames, echo.delays[0]) << echo;
                EXPECT_EQ(echo.wrongFrames, 0U) << echo;
                EXPECT_LE(echo.delays[0], told);
                EXPECT_GE(echo.delays[0] + deviceLatency, told);
                EXPECT_EQ(host.rate(), to);
                EXPECT_EQ(shapeOf(device).rate, to);
                // The driver has to cope with the old size by itself: it neither asks for a reset
                // nor turns to the user.
                EXPECT_EQ(host.resetRequests, 0);
                EXPECT_TRUE(mMessageBoxes.shown.empty());
            }
            mRig.unplug(device);
        }
    }
}

}  // namespace
}  // namespace test
