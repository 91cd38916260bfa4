// System sound through both drivers, heard at the device's sockets and at the capture pin.
#include "tests/support/system_sound.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shared/mme_protocol.h"
#include "shared/performance_modes.h"
#include "tests/support/device_handle.h"
#include "tests/support/stack_requests.h"
#include "tests/support/streaming_client.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/zk_driver_sm.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

using namespace std::chrono_literals;
using sim::SoundFormat;
using sim::Speed;

// Sends a known sample pattern through the system's sound and a simulated device, and tallies what
// comes out at the other end of each direction. The usual path is to plug a device, start a
// SystemSound on it, disturb something, and then let listen clear the counters so that the tallies
// cover settled streaming alone. Disturbances come from device faults, other clients and format
// changes. Some tests also reach into the USB driver's extension, and take its dispatch lock where
// they play a part of the driver themselves.
constexpr SoundFormat kStereo24 = {.rate = 48000, .channels = 2, .bits = 24};

class SystemSoundTest : public testing::Test {
protected:
    // Tests start from a stored format of 48 kHz, two channels and 24 bits, which is what
    // kStereo24 asks for. A test that needs another one stores it before it plugs its device.
    SystemSoundTest() {
        test::installAdapter(mBench);
        mBench.storeFormat({48000, 2, 24, 2, 24});
    }

    // The pattern is what makes the capture side checkable. Tests that build their own product
    // with mBench.add bypass this method, and must call sendPattern themselves if they look at the
    // capture.
    test::BenchDevice& plug(sim::UsbId id, Speed speed = Speed::High) {
        test::BenchDevice& device = mBench.plug(id, speed);
        device.audio().sendPattern();
        return device;
    }

    // Lets the stream settle, and then gathers what passes in each direction. The system's sound is heard a quarter of
    // a second after it is opened, and at 96 kHz a few milliseconds later.
    void listen(test::BenchDevice& device, test::SystemSound& sound) {
        mBench.sleep(300ms);
        // The counters are cleared and the recording begins after the settling time, so the
        // silence of a starting stream is not counted. At 48 kHz the second sleep then gathers
        // about 14400 frames.
        sound.resetStatistics();
        device.audio().resetStatistics();
        device.audio().startRecording();
        mBench.sleep(300ms);
    }

    void expectStereoBothWays(test::BenchDevice& device, test::SystemSound& sound) {
        listen(device, sound);
        // Looks at the first two channels in 24 bits, so the device must run with samples of that
        // width, though it may have more channels than two.
        const sim::PatternTally played = test::tallyOf(device.audio().recording(), 2, 24);
        EXPECT_TRUE(played.flawless()) << played;
        EXPECT_TRUE(sound.captured().flawless()) << sound.captured();
    }

    // Returns when the USB driver has recovered, and has detached the adapter.
    bool breakStream(test::BenchDevice& device) {
        mBench.sleep(300ms);
        // The capture packets stay empty until the link is seen detached, for at most two seconds.
        // The fault is lifted in either case, so that the recovery that follows meets a working
        // device. Callers assert the result, since a stream that never broke would prove nothing.
        device.faults().resizePackets(sim::kCaptureEndpoint, 0, sim::Faults::kForever);
        const bool broke = mBench.machine().sleepUntil([&] { return !driverOf(device).m_cMmeLink.isAttached(); }, 2s);
        device.faults().resizePackets(sim::kCaptureEndpoint, 0, 0);
        return broke;
    }

    // The USB driver's extension, for the few things that no request can bring about.
    static ZkKernelDevice& driverOf(const test::BenchDevice& device) {
        // The reference belongs to the device that is attached now, and must not be used after an
        // unplug.
        return *ZkKernelDevice::of(device.node().physicalDevice->AttachedDevice);
    }

    test::Bench mBench;
};

struct StreamCase {
    const char* name;
    sim::UsbId id;
    Speed speed;
    SoundFormat format;
    // The width of the device's own samples. It goes into the stored format and, where it is
    // smaller than the stream's, limits how many bits can be compared.
    uint32_t deviceBits;
};

// The fixture itself has no parameter. Adding the parameter interface here lets TEST_P use its
// helpers while the plain tests stay TEST_F.
class BitExactTest : public SystemSoundTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(BitExactTest, EverySampleArrivesAndUnusedOutputsAreSilent) {
    const auto& [name, id, speed, format, deviceBits] = GetParam();
    // Except on the wide device, two channels are stored even if the stream has more, so
    // SixOfEightChannels has to get its six at the start. The stored rate of 44100 likewise forces
    // a change of rate in the cases that ask for another.
    const uint32_t storedChannels = id == sim::kClassWide ? format.channels : 2;
    mBench.storeFormat({44100, storedChannels, deviceBits, storedChannels, deviceBits});
    test::BenchDevice& device = plug(id, speed);
    const bool plays = device.audio().shape().out.channels != 0;
    const bool records = device.audio().shape().in.channels != 0;
    test::SystemSound sound(device);
    // A missing direction is refused with a different status each way: no match for playback, not
    // supported for recording.
    ASSERT_EQ(sound.play(format), plays ? STATUS_SUCCESS : STATUS_NO_MATCH);
    ASSERT_EQ(sound.record(format), records ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED);
    listen(device, sound);

    EXPECT_EQ(device.audio().shape().rate, format.rate);
    EXPECT_TRUE(device.audio().statistics().clean()) << device.audio().statistics();
    if (plays) {
        // The narrower side decides what can be compared: a 24 bit stream on a 16 bit device is
        // checked in 16 bits, and so is a 16 bit stream on a 24 bit device.
        const sim::PatternTally played =
            test::tallyOf(device.audio().recording(), format.channels, std::min(format.bits, deviceBits));
        EXPECT_TRUE(played.flawless()) << played;
    }
    if (records) {
        EXPECT_TRUE(sound.captured().flawless()) << sound.captured();
        // The count shows that the capture kept pace and was not merely free of errors. At 96 kHz
        // the 300 ms give 28800 frames, and the margin of three blocks allows for capture that
        // arrives block by block.
        EXPECT_NEAR(sound.captured().goodFrames, 0.3 * format.rate, 3 * kMmeBlockFrames);
    }
}

// Each format reads rate, channels, bits. The last number is the device's width, which differs
// from the stream's in Stereo24CutTo16, Stereo16OnEightChannels and BulkProtocolInStereo16.
const StreamCase kStreamCases[] = {
    {"Stereo16OnAStereoDevice", {0x0763, 0x2003}, Speed::Full, {44100, 2, 16}, 16},
    {"Stereo24CutTo16", {0x0763, 0x2003}, Speed::Full, {48000, 2, 24}, 16},
    {"Stereo16OnEightChannels", sim::kClassDuplex, Speed::High, {48000, 2, 16}, 24},
    {"SixOfEightChannels", sim::kClassDuplex, Speed::High, {96000, 6, 24}, 24},
    {"Stereo24At192k", sim::kClassDuplex, Speed::High, {192000, 2, 24}, 24},
    {"ThirtyTwoChannels", sim::kClassWide, Speed::High, {48000, 32, 24}, 24},
    {"CaptureOnly", sim::kClassCaptureOnly, Speed::High, {48000, 2, 24}, 24},
    {"PlaybackOnly", sim::kClassPlaybackOnly, Speed::High, {48000, 2, 24}, 24},
    {"RateChangedInPlace", {0x1235, 0x0001}, Speed::Full, {48000, 2, 24}, 24},
    {"RateChangedByAPortReset", {0x0763, 0x2001}, Speed::Full, {48000, 2, 24}, 24},
    {"VendorDuplex", sim::kAnyDuplexProduct, Speed::High, {88200, 2, 24}, 24},
    {"IsochronousProtocol", sim::kAnyIsocProduct, Speed::High, {96000, 2, 24}, 24},
    {"BulkProtocol", sim::kAnyBulkProduct, Speed::High, {44100, 8, 24}, 24},
    {"BulkProtocolInStereo16", sim::kAnyBulkProduct, Speed::High, {96000, 2, 16}, 24},
};

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
INSTANTIATE_TEST_SUITE_P(Devices, BitExactTest, testing::ValuesIn(kStreamCases),
                         [](const auto& row) { return row.param.name; });

TEST_F(SystemSoundTest, APausedStreamIsSilentAndGoesOnWhereItStood) {
    test::BenchDevice& device = plug(sim::kClassDuplex);
    test::SystemSound sound(device);
    ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
    listen(device, sound);

    sound.render().pin().setState(KSSTATE_PAUSE);
    mBench.sleep(300ms);
    sound.render().pin().setState(KSSTATE_RUN);
    mBench.sleep(300ms);

    // The recording that listen began has run on through the pause, so it holds sound, silence and
    // sound again.
    std::vector<sim::AudioFrame> played = device.audio().recording();
    // Taking out the silent frames joins the two stretches of sound. A frame lost or repeated
    // across the pause would then break the pattern in the tally below. The number removed is the
    // length of the pause, 0.3 * 48000 = 14400 frames, give or take two blocks.
    const size_t silentFrames = std::erase_if(played, [](const sim::AudioFrame& frame) { return frame[0] == 0; });
    EXPECT_NEAR(silentFrames, 0.3 * 48000, 2 * kMmeBlockFrames);
    EXPECT_TRUE(test::tallyOf(played, 2, 24).flawless());
    EXPECT_TRUE(sound.captured().flawless()) << sound.captured();
}

TEST_F(SystemSoundTest, AStoppedStreamStartsAgainWithItsFirstFrame) {
    test::BenchDevice& device = plug(sim::kClassDuplex);
    test::SystemSound sound(device);
    ASSERT_EQ(sound.play(kStereo24), STATUS_SUCCESS);
    mBench.sleep(300ms);
    sound.render().pin().setState(KSSTATE_STOP);
    mBench.sleep(100ms);

    // Recording begins while the stream is stopped, so the very first frame of the new run is
    // caught behind some silence.
    device.audio().startRecording();
    sound.render().play([](uint64_t frame, uint32_t channel) { return sim::patternSample(frame, channel); });
    mBench.sleep(300ms);

    const auto& played = device.audio().recording();
    // Skips the silence in front. What follows must be frame 0 of the pattern: a later frame would
    // mean that the beginning was cut off, and one from the first run that old samples were left
    // in a buffer.
    const auto first = std::ranges::find_if(played, [](const sim::AudioFrame& frame) { return frame[0] != 0; });
    ASSERT_NE(first, played.end());
    EXPECT_EQ((*first)[0], sim::patternSample(0, 0));
    EXPECT_TRUE(test::tallyOf({first, played.end()}, 2, 24).flawless());
}

TEST_F(SystemSoundTest, BesideAnotherClientOnlyTheDevicesRateGivesAStream) {
    test::BenchDevice& device = plug(sim::kClassDuplex);
    test::StreamingClient client(device.path());
    // The client's output is silent, so that it adds nothing to the pattern which the system's
    // sound plays on the same device.
    client.playConstant(0);
    client.start();
    test::SystemSound sound(device);
    mBench.sleep(250ms);
    client.resetStatistics();

    // The client already streams at the stored 48 kHz, and the request must not pull the device
    // away from under it. The client's statistics were reset before this, so its final check
    // covers the refusal too.
    EXPECT_EQ(sound.play({.rate = 96000, .channels = 2, .bits = 24}), STATUS_INVALID_DEVICE_STATE);

    // The adapter asks for eight channels and is refused. The second time, the channel has a buffer of the right size.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
        expectStereoBothWays(device, sound);
        sound.close();
    }
    // The device still has its two channels, so the adapter's requests for eight have changed
    // nothing for the client.
    EXPECT_EQ(device.audio().shape().out.channels, 2);
    EXPECT_TRUE(client.captured().flawless()) << client.captured();
}

// The system's sound writes its playback further ahead of the capture than a host in the fastest mode, whose latency is
// shorter than the lead that the system's longer periods give the output. Alone, it is heard in every mode.
TEST_F(SystemSoundTest, AloneIsHeardInEveryPerformanceMode) {
    for (const sim::UsbId id : {sim::kClassDuplex, sim::kAnyIsocProduct, sim::kAnyBulkProduct}) {
        for (uint32_t mode = 1; mode <= kPerformanceModeCount; ++mode) {
            SCOPED_TRACE(sim::toString(id) + " in mode " + std::to_string(mode));
            // The mode is stored before the device is plugged, and the device is unplugged at the
            // end of the pass, so each mode meets a freshly started device.
            mBench.storeParameter("PerformanceMode", mode);
            test::BenchDevice& device = plug(id);
            test::SystemSound sound(device);
            ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
            expectStereoBothWays(device, sound);
            EXPECT_NE(sound.captured().goodFrames, 0U);
            sound.close();
            device.unplug();
        }
    }
}

// The first has eight channels only at 24 bits and up to 96 kHz. The second has 32, 16 or 8, by the rate.
TEST_F(SystemSoundTest, TheStoredFormatGivesWayWhereTheDeviceLacksItAtTheStreamsRate) {
    for (const sim::UsbId id : {sim::kClassDuplex, sim::UsbId{0x0A4A, 0xD064}}) {
        mBench.storeFormat({});
        test::BenchDevice& device = plug(id);
        test::SystemSound sound(device);
        // The device stays plugged between the two rates, so at 192000 it may have to give up the
        // channels it had at 48000. The stream itself needs just two.
        for (const uint32_t rate : {48000, 192000}) {
            ASSERT_EQ(sound.start({.rate = rate, .channels = 2, .bits = 24}), STATUS_SUCCESS) << rate;
            expectStereoBothWays(device, sound);
            sound.close();
        }
        device.unplug();
    }
}

TEST_F(SystemSoundTest, ADeviceThatEndsUpAtAnotherRateGivesNoStream) {
    sim::Product product = *sim::findProduct(sim::kClassDuplex);
    // Playback offers 48000 but capture does not, so the device settles at 44100, the one rate
    // both directions have. A 48000 stream must then be refused, not played at the wrong speed.
    product.configurations = {{.playback = {{2, 16, {44100, 48000}}}, .capture = {{2, 16, {44100}}}}};
    test::BenchDevice& device = mBench.add(product);
    device.plug();
    EXPECT_EQ(test::SystemSound(device).play(kStereo24), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(device.audio().shape().rate, 44100);
}

TEST_F(SystemSoundTest, RingsThatGrowUnderAStreamKeepItPlaying) {
    sim::Product product = *sim::findProduct(sim::kClassWide);
    // The wide device gets a stereo format in both directions, so that it can begin with the
    // stored two channels and be widened to 32 later.
    for (auto* formats : {&product.configurations[0].playback, &product.configurations[0].capture}) {
        formats->push_back({2, 24, {48000}});
    }
    test::BenchDevice& device = mBench.add(product);
    device.plug();
    device.audio().sendPattern();
    test::StreamingClient client(device.path());
    client.start();
    test::SystemSound sound(device);
    ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
    // The client stops streaming but keeps its handle, through which the format is changed while
    // only the system's sound is running.
    client.stop();
    // Without this starting point the later change to 32 channels would not make the rings grow.
    ASSERT_EQ(device.audio().shape().out.channels, 2);

    ASSERT_EQ(client.device().setFormat({48000, 32, 24, 32, 24, 0}), STATUS_SUCCESS);
    expectStereoBothWays(device, sound);
    EXPECT_EQ(device.audio().shape().out.channels, 32);
}

// These products change their rate without being configured again.
TEST_F(SystemSoundTest, GoesOnWhenAnotherApplicationChangesTheRateInPlace) {
    test::BenchDevice& device = plug({0x1235, 0x0001}, Speed::Full);
    test::SystemSound sound(device);
    ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
    mBench.sleep(300ms);

    sim::Process process;
    const test::DeviceHandle handle(process, device.path());
    // Starting from the current format changes the rate alone and leaves channels and bits as they
    // are.
    StreamFormat format = handle.streamState().format;
    format.rate = 44100;
    ASSERT_EQ(handle.setFormat(format), STATUS_SUCCESS);
    expectStereoBothWays(device, sound);
    EXPECT_EQ(device.audio().shape().rate, 44100);

    // The adapter has heard of the rate, since the port's positions follow it.
    const int64_t before = sound.render().pin().timeMoved();
    mBench.sleep(200ms);
    // In 200 ms the device plays 8820 frames at 44100. Reckoned at the old 48000 they would count
    // as 183.75 ms, which is 16.25 ms short and outside the margin of 11 ms.
    EXPECT_NEAR(sound.render().pin().timeMoved() - before, sim::Ticks(200ms).count(), sim::Ticks(11ms).count());
}

// The first is configured again for the new rate, the second changes it in place.
TEST_F(SystemSoundTest, AStreamThatIsGivenANewRateWhileItPausesPlaysOnAtThatRate) {
    for (const sim::UsbId id : {sim::kClassDuplex, sim::UsbId{0x1235, 0x0001}}) {
        SCOPED_TRACE(sim::toString(id));
        test::BenchDevice& device = plug(id, Speed::Full);
        test::SystemSound sound(device);
        ASSERT_EQ(sound.play(kStereo24), STATUS_SUCCESS);
        mBench.sleep(300ms);

        sim::WavePin& pin = sound.render().pin();
        // The format is changed on the open pin between pause and run, so the stream is never
        // closed. It was opened at 48000 and has to carry on at 44100.
        pin.setState(KSSTATE_PAUSE);
        sim::WaveDataFormat format = sim::WaveDataFormat::of({.rate = 44100, .channels = 2, .bits = 24});
        EXPECT_EQ(pin.setFormat(format.header), STATUS_SUCCESS);
        pin.setState(KSSTATE_RUN);
        listen(device, sound);
        const sim::PatternTally played = test::tallyOf(device.audio().recording(), 2, 24);
        EXPECT_TRUE(played.flawless()) << played;
        EXPECT_EQ(device.audio().shape().rate, 44100);
        sound.close();
        device.unplug();
    }
}

// The device takes neither the new rate nor, when that is undone, the old one. System sound hears of it from its own
// request, and is not told besides that its stream broke, as another client would be; once the device takes rates
// again, the next request plays.
TEST_F(SystemSoundTest, ARateThatTheDeviceRefusesFailsTheRequestThatAskedForIt) {
    for (const sim::UsbId id : {sim::kClassDuplex, sim::UsbId{0x1235, 0x0001}}) {
        SCOPED_TRACE(sim::toString(id));
        test::BenchDevice& device = plug(id, Speed::Full);
        test::SystemSound sound(device);
        ASSERT_EQ(sound.play(kStereo24), STATUS_SUCCESS);
        mBench.sleep(300ms);
        bool refusing = true;
        // The hook reads refusing by reference, so the test can end the refusal by clearing the
        // flag. NAK means "not yet" on USB, so the device gives no answer instead of an error.
        device.faults().tamperWithControl = [&](const sim::SetupPacket& setup, sim::Handshake& handshake, auto&) {
            if (refusing && setup.type == sim::RequestType::Class && setup.value == 0x0100) {
                handshake = sim::Handshake::Nak;
            }
        };

        sim::WavePin& pin = sound.render().pin();
        pin.setState(KSSTATE_PAUSE);
        // Clearing the log here limits the count below to what the refused request causes, and the
        // second of waiting catches a late notification.
        mBench.machine().debugLog().clear();
        sim::WaveDataFormat at44k = sim::WaveDataFormat::of({.rate = 44100, .channels = 2, .bits = 24});
        EXPECT_FALSE(NT_SUCCESS(pin.setFormat(at44k.header)));
        mBench.sleep(1s);
        // The blank after the 2 keeps longer codes that begin with the same digit, such as 20,
        // from being counted.
        EXPECT_EQ(mBench.machine().debugLog().count("USBDriverStcCallback what:2 "), 0U);

        refusing = false;
        EXPECT_EQ(pin.setFormat(at44k.header), STATUS_SUCCESS);
        pin.setState(KSSTATE_RUN);
        listen(device, sound);
        const sim::PatternTally played = test::tallyOf(device.audio().recording(), 2, 24);
        EXPECT_TRUE(played.flawless()) << played;
        EXPECT_EQ(device.audio().shape().rate, 44100);
        // The hook refers to a variable of this loop pass, so it is removed before that variable
        // goes and before closing and unplugging send further requests.
        device.faults().tamperWithControl = nullptr;
        sound.close();
        device.unplug();
    }
}

TEST_F(SystemSoundTest, AStreamWiderThanTheRingsIsSilent) {
    test::BenchDevice& device = plug(sim::kClassDuplex);
    test::SystemSound sound(device);
    ASSERT_EQ(sound.start({.rate = 48000, .channels = 8, .bits = 24}), STATUS_SUCCESS);
    mBench.sleep(300ms);

    sim::Process process;
    // Another application narrows the device to two channels under a stream that has eight.
    ASSERT_EQ(test::DeviceHandle(process, device.path()).setFormat({48000, 2, 24, 2, 24, 0}), STATUS_SUCCESS);
    listen(device, sound);

    // Silence means that neither pattern frames nor wrong ones came through. Of the roughly 14400
    // frames in 300 ms more than 10000 must be silent, so that a stalled stream does not pass for
    // a silent one.
    for (const sim::PatternTally& tally : {sound.captured(), device.audio().played()}) {
        EXPECT_GT(tally.silentFrames, 10000) << tally;
        EXPECT_EQ(tally.goodFrames + tally.wrongFrames, 0) << tally;
    }
}

TEST_F(SystemSoundTest, ComesBackByItselfAfterABrokenStream) {
    test::BenchDevice& device = plug(sim::kAnyDuplexProduct);
    test::SystemSound sound(device);
    ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
    ASSERT_TRUE(breakStream(device));
    // Nothing touches the sound's pins in this time, so the recovery has to come from the drivers.
    mBench.sleep(2s);

    expectStereoBothWays(device, sound);
}

TEST_F(SystemSoundTest, ComesBackAfterABrokenStreamWhoseNewConfigurationFailedForAMoment) {
    test::BenchDevice& device = plug(sim::kAnyDuplexProduct);
    test::SystemSound sound(device);
    ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
    ASSERT_TRUE(breakStream(device));
    // The resumption configures the device anew a little later, and that fails.
    device.faults().failControl(0, sim::Handshake::Stall, sim::Faults::kForever);
    mBench.sleep(1s);
    device.faults().failControl(0, sim::Handshake::Stall, 0);
    // Still being detached shows that the fault came in time: had the link recovered before it,
    // the later tries would not be tested.
    EXPECT_FALSE(driverOf(device).m_cMmeLink.isAttached());
    mBench.sleep(3s);

    expectStereoBothWays(device, sound);
}

// Another application has the device set up anew while system sound plays, and for a moment the device keeps silent
// when it is asked for its rate again.
TEST_F(SystemSoundTest, ComesBackAfterAReconfigurationAtWhoseEndTheDeviceDidNotTakeItsRate) {
    test::BenchDevice& device = plug(sim::kClassDuplex);
    test::SystemSound sound(device);
    ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
    mBench.sleep(300ms);
    bool refusing = true;
    device.faults().tamperWithControl = [&](const sim::SetupPacket& setup, sim::Handshake& handshake, auto&) {
        if (refusing && setup.type == sim::RequestType::Class && setup.value == 0x0100) {
            handshake = sim::Handshake::Nak;
        }
    };
    sim::Process other;
    test::DeviceHandle(other, device.path()).property(ZKPROP_RECONFIGURE);
    // The reconfiguration must first cost the adapter its link, or the good sound at the end would
    // say nothing about coming back.
    EXPECT_TRUE(mBench.machine().sleepUntil([&] { return !driverOf(device).m_cMmeLink.isAttached(); }, 2s));
    mBench.sleep(1s);
    refusing = false;
    mBench.sleep(3s);

    expectStereoBothWays(device, sound);
    // Locals are destroyed in reverse order, so refusing would be gone before sound closes. The
    // hook must not be called after that.
    device.faults().tamperWithControl = nullptr;
}

TEST_F(SystemSoundTest, ADeviceThatCannotBeConfiguredAgainIsTriedOnlySoOften) {
    test::BenchDevice& device = plug(sim::kAnyDuplexProduct);
    test::SystemSound sound(device);
    ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
    ASSERT_TRUE(breakStream(device));
    device.faults().failControl(0, sim::Handshake::Stall, sim::Faults::kForever);
    // Cleared once the fault is in place, so the count holds only configurations tried while
    // control requests fail.
    device.controlLog().clear();
    const auto configurations = [&] {
        return std::ranges::count_if(device.controlLog(), [](const sim::ControlRequest& request) {
            return request.setup.type == sim::RequestType::Standard && request.setup.request == sim::kSetConfiguration;
        });
    };
    mBench.sleep(20s);
    // More than ten tries in 20 s show that the driver does not give up at once, and an unchanged
    // count 10 s later shows that it stops in the end.
    const auto tries = configurations();
    EXPECT_GT(tries, 10);
    mBench.sleep(10s);
    EXPECT_EQ(configurations(), tries);
    device.faults().failControl(0, sim::Handshake::Stall, 0);
}

TEST_F(SystemSoundTest, JoinsABrokenStreamThatAnotherClientHasStartedAgain) {
    test::BenchDevice& device = plug(sim::kAnyDuplexProduct);
    test::SystemSound sound(device);
    ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
    test::StreamingClient client(device.path());
    client.playConstant(0);
    ASSERT_TRUE(breakStream(device));
    // The client starts as soon as the link is detached, so that the system's sound finds a stream
    // already running which it has to join. The client's own statistics are reset afterwards, and
    // show that the joining did not disturb it.
    client.start();
    mBench.sleep(100ms);
    client.resetStatistics();

    expectStereoBothWays(device, sound);
    EXPECT_TRUE(client.captured().flawless()) << client.captured();
}

// The last application may close its stream, and so free the adapter, at the moment when the device is unplugged.
TEST_F(SystemSoundTest, TheAdapterStaysUntilTheUsbDriverHasFinishedReleasingIt) {
    test::BenchDevice& device = plug(sim::kClassDuplex);
    ZkKernelDevice& driver = driverOf(device);
    sim::DeviceNode& child = *device.node().children.at(0);
    // Holding the lock lets the test act as the USB driver in the middle of a release, while the
    // stop request runs on a thread of its own and may have to wait.
    KernelDispatchLock lock(driver);
    driver.m_cMmeLink.controlNotify(MME_CTL_RELEASE);
    sim::Thread& stop = mBench.machine().spawn(
        "stop", [&] { mBench.machine().plugAndPlay().send(child, test::pnpRequest(IRP_MN_STOP_DEVICE)); });
    mBench.sleep(10ms);

    driver.detachMmeClient(true, true);
    // Unlocked by hand before the join: if the stop is waiting for this lock, keeping it to the
    // end of the scope would hang both threads.
    lock.unlockMutex();
    mBench.machine().join(stop);
}

// The real stream is stopped, and the test takes the place of the real-time pass.
TEST_F(SystemSoundTest, AnExchangeMovesAtMostTwoBlocksAndCarriesOnWhenThePositionWraps) {
    ZkKernelDevice& driver = driverOf(plug(sim::kClassDuplex));
    const KernelDispatchLock lock(driver);
    driver.m_pDevice->stopStreaming(true, "test");
    ClientSM& block = *driver.m_cMmeLink.clientSM();
    // Pretends that the device has captured up to the given frame, runs one exchange and returns
    // the position the adapter has reached. The smallest buffer goes in at its maximum, and the
    // exchange must lower it to one block of 256 frames.
    const auto exchangeUpTo = [&](uint32_t framesCaptured) {
        driver.m_pDriverSM->captureRing().mFramesWritten = framesCaptured;
        uint32_t smallestBuffer = UINT32_MAX;
        driver.m_cMmeLink.exchange(smallestBuffer);
        EXPECT_EQ(smallestBuffer, 256);
        return block.rtsFramePosIn.load();
    };

    block.rtsFramePosIn = ClientSM::kNotAttached;
    EXPECT_EQ(exchangeUpTo(1000), ClientSM::kNotAttached);
    EXPECT_TRUE(mBench.machine().debugLog().contains("MMEAdapter::checkExchangeData not attached yet\n"));

    block.rtsFramePosIn = 0;
    block.playbackRing.mFramesWritten = 0;
    // Of 1000 frames, three whole blocks are ready, but one pass moves two: 512. The next pass
    // finds 1023 - 512 = 511 frames, which is one whole block, and ends at 768.
    EXPECT_EQ(exchangeUpTo(1000), 512);
    EXPECT_EQ(exchangeUpTo(1023), 768);
    EXPECT_EQ(block.playbackRing.availableFrames(0), 768 + 1700);

    // Starts 257 frames before the wrap. One block leads to -1, and from there 257 frames up to
    // 256 give another block, to 255. A plain comparison of the two positions would get the order
    // wrong here.
    block.rtsFramePosIn = -257;
    EXPECT_EQ(exchangeUpTo(0), -1);
    EXPECT_EQ(exchangeUpTo(256), 255);
}

TEST_F(SystemSoundTest, TheTimerAttachesADetachedAdapterWhileAStreamRuns) {
    test::BenchDevice& device = plug(sim::kClassDuplex);
    ZkKernelDevice& driver = driverOf(device);
    const auto detachAndArm = [&] {
        const KernelDispatchLock lock(driver);
        driver.detachMmeClient(false, true);
        driver.m_cMmeLink.controlNotify(MME_CTL_ARM_TIMER);
    };
    detachAndArm();
    mBench.sleep(1100ms);
    // The timer was armed, but without a running stream there is nothing to attach for.
    EXPECT_FALSE(driver.m_cMmeLink.isAttached());

    test::SystemSound sound(device);
    ASSERT_EQ(sound.start(kStereo24), STATUS_SUCCESS);
    detachAndArm();
    // Now streams run, so what keeps the adapter detached must be the cancelled timer.
    driver.m_cMmeLink.controlNotify(MME_CTL_CANCEL_TIMER);
    mBench.sleep(1100ms);
    EXPECT_FALSE(driver.m_cMmeLink.isAttached());

    // One running stream is enough.
    sound.render().pin().setState(KSSTATE_PAUSE);

    // The lock keeps the work thread back until the timer's own command is over, or the attach would be dropped.
    {
        const KernelDispatchLock lock(driver);
        // Takes the lock that this thread already holds, which works only because the lock may be
        // taken again by its owner.
        detachAndArm();
        mBench.sleep(1100ms);
    }
    EXPECT_TRUE(mBench.machine().sleepUntil([&] { return driver.m_cMmeLink.isAttached(); }, 1s));
    // Playback was paused to leave capture as the one running stream, and has to run again before
    // both directions are checked.
    sound.render().pin().setState(KSSTATE_RUN);
    expectStereoBothWays(device, sound);

    // A timer that is still set must not outlive the adapter.
    detachAndArm();
}

}  // namespace
