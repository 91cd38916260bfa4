// What a host is told about the driver, its channels and its buffers.
#include <algorithm>

#include "simulator/host/failure.h"
#include "tests/asio/support/asio_fixture.h"

namespace test {
namespace {

using Answers = AsioTest;

TEST_F(Answers, WithoutADeviceAHostSeesTheLastChannelsAt44100) {
    {
        TestHost host;
        char text[kAsioErrorMessageSize]{};
        host->getErrorMessage(text);
        EXPECT_STREQ(text, "USB hardware not found.");
        host->getDriverName(text);
        EXPECT_STREQ(text, "TZ3 USB ASIO driver");
        EXPECT_EQ(host->getDriverVersion(), 0x02091C00);
        EXPECT_EQ(std::pair(host.inputs(), host.outputs()), std::pair(2, 2));
        EXPECT_EQ(host.bufferSize(), 256);
        EXPECT_EQ(host.latencies(), std::pair(512, 256));
        EXPECT_EQ(host.rate(), 44100);
        EXPECT_EQ(host->setSampleRate(44100), ASE_OK);
        EXPECT_EQ(host->setSampleRate(48000), ASE_NoClock);

        ASIOClockSource clock;
        // The count goes in as 0 and still comes back as 1 with the entry filled, so the driver
        // does not take it for the room in the array.
        int32_t clocks = 0;
        EXPECT_EQ(host->getClockSources(&clock, &clocks), ASE_OK);
        EXPECT_STREQ(clock.name, "Hardware");
        EXPECT_EQ(std::tuple(clocks, clock.associatedChannel, clock.isCurrentSource), std::tuple(1, -1, ASIOTrue));
        EXPECT_EQ(host->setClockSource(1), ASE_NotPresent);
        EXPECT_EQ(host->future(kAsioCanTimeCode, nullptr), ASE_SUCCESS);
        EXPECT_EQ(host->future(kAsioEnableTimeCodeRead, nullptr), ASE_NotPresent);
        EXPECT_EQ(host->future(kAsioCanInputMonitor, nullptr), ASE_NotPresent);
    }

    // Stored inputs and outputs, then the reported ones.
    const int32_t cases[][4] = {{0, 0, 0, 2}, {3, 1, 4, 2}, {32, 9, 32, 10}, {33, -1, 2, 2}};
    // An odd count is reported as the next even one: 3 becomes 4, 1 becomes 2 and 9 becomes 10. 32
    // inputs are still accepted, while 33 inputs or -1 outputs fall back to 2. Zero is kept for
    // inputs but gives 2 outputs. Even without a device, each of these hosts can create its
    // buffers and start.
    for (const auto& [storedInputs, storedOutputs, inputs, outputs] : cases) {
        storeDword(kSettingsKey, "LastInputs", storedInputs);
        storeDword(kSettingsKey, "LastOutputs", storedOutputs);
        TestHost host;
        EXPECT_EQ(std::pair(host.inputs(), host.outputs()), std::pair(inputs, outputs));
        EXPECT_EQ(host.createBuffersAndStart(), ASE_OK);
    }
}

TEST_F(Answers, BuffersAreHandedOutOnlyForSoundRequests) {
    // One stored output is reported as two, so output 1 below is the channel that only pads the
    // count.
    storeDword(kSettingsKey, "LastOutputs", 1);
    TestHost host;
    ASIOCallbacks callbacks;
    EXPECT_EQ(host->start(), ASE_NotPresent);
    // Each of these three requests has one fault: a size other than the 256 that the driver
    // offers, no callbacks, and input 0 asked for twice.
    EXPECT_EQ(host->createBuffers(nullptr, 0, 128, &callbacks), ASE_InvalidParameter);
    EXPECT_EQ(host->createBuffers(nullptr, 0, 256, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(host.createBuffers({0, 0, 1}, {}), ASE_InvalidParameter);

    // Inputs come first in the list, so entries 0 and 1 are inputs 1 and 2, and entries 2 and 3
    // are outputs 0 and 1. There is no input 2, yet the request succeeds and that entry merely
    // gets a null buffer.
    ASSERT_EQ(host.createBuffers({1, 2}, {0, 1}), ASE_OK);
    const std::vector<ASIOBufferInfo>& buffers = host.buffers();
    EXPECT_NE(buffers[0].buffers[0], buffers[0].buffers[1]);
    EXPECT_EQ(buffers[1].buffers[0], nullptr);
    // The padding output needs memory of its own. If it shared that of output 0, a host filling
    // both would overwrite the channel that is played.
    EXPECT_NE(buffers[3].buffers[1], buffers[2].buffers[1]) << "the padding channel";

    ASIOChannelInfo info{.channel = 1, .isInput = ASIOTrue};
    ASSERT_EQ(host->getChannelInfo(&info), ASE_OK);
    EXPECT_STREQ(info.name, "In 2");
    EXPECT_EQ(std::pair(info.isActive, info.type), std::pair(ASIOTrue, 18));
    info.channel = 0;
    ASSERT_EQ(host->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.isActive, ASIOFalse);
    info.channel = 2;
    EXPECT_EQ(host->getChannelInfo(&info), ASE_InvalidParameter);

    // A negative channel fails the whole request, unlike the input beyond the last one above. The
    // failure also costs the host the buffers it had, which is why start is refused again
    // afterwards.
    EXPECT_EQ(host.createBuffers({0}, {-1}), ASE_InvalidParameter);
    EXPECT_EQ(host->start(), ASE_NotPresent);
}

TEST_F(Answers, TheChannelThatPadsAnOddCountIsSilentAndHearsNothing) {
    sim::Product mono = *sim::findProduct(sim::kClassDuplex);
    // With one channel each way, the second input and the second output that the host sees below
    // exist only in the driver.
    mono.configurations = {{.playback = {{1, 24, {44100, 48000}}}, .capture = {{1, 24, {44100, 48000}}}}};
    ASSERT_TRUE(mRig.plug(mRig.add(mono, mono.bestSpeed())));
    TestHost host;
    ASSERT_EQ(host->setSampleRate(48000), ASE_OK);
    ASSERT_EQ(std::pair(host.inputs(), host.outputs()), std::pair(2, 2));
    ASSERT_EQ(host.createBuffers(), ASE_OK);

    // It works in place, as some hosts do, and leaves its effects in the inputs.
    const int32_t period = host.bufferSize();
    host.inCallback = [&](size_t number) {
        // Entry 1 is the padding input, and the callback's number picks the half in use. Were this
        // memory shared with another channel, the -1 samples would show up in the echoes checked
        // below.
        std::fill_n(static_cast<int32_t*>(host.buffers()[1].buffers[number % 2]), period, -1);
    };
    ASSERT_EQ(host->start(), ASE_OK);

    // The host plays another pattern on Out 2, which must not reach Out 1.
    const Echo first = listen(host);
    EXPECT_TRUE(first.isFlawless()) << first;
    const Echo padding = host.echo(1);
    EXPECT_TRUE(padding.delays.empty() && padding.wrongFrames == 0) << padding;
    // Without this, the check above would also pass if no frame of the padding channel had been
    // looked at.
    EXPECT_GT(padding.silentFrames, 0U);
}

TEST_F(Answers, AHostSwitchesTheInputMonitor) {
    sim::AudioDevice& device = plug({0x0CCD, 0x0014});
    TestHost host;
    ASSERT_EQ(host->future(kAsioCanInputMonitor, nullptr), ASE_SUCCESS);
    // Switching on and then off again shows that the driver passes the state on, which a single
    // request could not tell from a switch that already stood there.
    for (const ASIOBool state : {ASIOTrue, ASIOFalse}) {
        ASIOInputMonitor monitor{.state = state};
        EXPECT_EQ(host->future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS);
        mRig.run([&] { EXPECT_EQ(device.mixer().vendorSwitch(3), state); });
    }
}

TEST_F(Answers, NoExceptionReachesAHostThatRunsOutOfMemory) {
    plug(sim::kClassDuplex);
    size_t failing = 0;
    size_t allocations = 0;
    // The results are ignored on purpose: whichever call meets the failed allocation may return an
    // error, and the later ones must cope with that.
    const auto session = [] {
        const sim::AsioDriver driver = sim::createInstalledDriver();
        ASIOBufferInfo channel;
        ASIOCallbacks callbacks;
        driver->init(nullptr);
        driver->createBuffers(&channel, 1, 256, &callbacks);
        driver->start();
    };

    // The exception object is allocated too, so only one allocation fails at a time.
    const ImportPatch<void*(size_t)> heap(driverModule(), "malloc", [&](auto original, size_t size) {
        // While failing is 0 nothing fails, since the count is at least 1 when compared, and the
        // calls are merely counted.
        return ++allocations == failing ? nullptr : original(size);
    });
    session();
    // The first session's count becomes the first allocation to fail, and the loop works back to
    // 1. After 40 allocations, the 40th fails in the next session, then the 39th, and so on. The
    // counter must return to 0 before each session, or the chosen number would not be met.
    for (failing = std::exchange(allocations, 0); failing > 0; --failing, allocations = 0) {
        try {
            session();
        } catch (const sim::Failure&) {
            // The driver object itself could not be made.
        }
        // However far a session got, it must leave no manager window behind. The number printed
        // tells which allocation failed.
        ASSERT_TRUE(managerWindows().empty()) << failing;
    }
}

}  // namespace
}  // namespace test
