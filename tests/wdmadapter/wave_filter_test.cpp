// What the two filters tell the system, and the formats that the wave filter takes and refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/support/device_handle.h"
#include "tests/support/system_sound.h"

namespace {

using namespace std::chrono_literals;
using sim::SoundFormat;
using sim::SoundStream;
using sim::WaveDataFormat;

constexpr SoundFormat kStereo16 = {.rate = 48000, .channels = 2, .bits = 16};

// The rate and the most channels of each range.
using Offers = std::vector<std::pair<uint32_t, uint32_t>>;

// Reduces each advertised range to a rate and a channel limit. The three checks make that enough:
// a range has to hold exactly one rate, and it has to span 16 to 24 bits. They don't stop the
// loop, so a bad range still shows up in the result.
Offers offersOf(const SoundStream& stream) {
    Offers offers;
    for (const KSDATARANGE* header : stream.ranges()) {
        const auto& range = *reinterpret_cast<const KSDATARANGE_AUDIO*>(header);
        EXPECT_EQ(range.MinimumSampleFrequency, range.MaximumSampleFrequency);
        EXPECT_EQ(range.MinimumBitsPerSample, 16);
        EXPECT_EQ(range.MaximumBitsPerSample, 24);
        offers.emplace_back(range.MinimumSampleFrequency, range.MaximumChannels);
    }
    return offers;
}

class WaveFilterTest : public testing::Test {
protected:
    // Runs before a test plugs in its device, so the stored format is there when the device
    // starts. Its 44100 differs from the 48000 of kStereo16.
    WaveFilterTest() {
        test::installAdapter(mBench);
        mBench.storeFormat({44100, 2, 24, 2, 24});
    }

    // Searches all that has been logged since the last clear, so a line from an earlier step of
    // the same test also matches.
    bool hasLogged(const char* text) { return mBench.machine().debugLog().contains(text); }

    test::Bench mBench;
};

// The lists are compared as vectors, so the order of the rates and the absence of further ranges
// are checked too. An empty list means that the direction offers nothing.
TEST_F(WaveFilterTest, OffersOneRangeForEachRateOfTheDevice) {
    const Offers eightThenTwo = {{44100, 8}, {48000, 8}, {88200, 8}, {96000, 8}, {176400, 2}, {192000, 2}};
    const Offers singleRates = {{44100, 2}, {48000, 2}};
    const auto upTo96k = [](uint32_t channels) {
        return Offers{{44100, channels}, {48000, channels}, {88200, channels}, {96000, channels}};
    };
    const struct {
        sim::UsbId id;
        Offers capture;
        Offers render;
    } cases[] = {
        {sim::kClassDuplex, eightThenTwo, eightThenTwo},
        {sim::kClassCaptureOnly, eightThenTwo, {}},
        {sim::kClassPlaybackOnly, eightThenTwo, eightThenTwo},
        {sim::kClassRateRange, upTo96k(2), upTo96k(2)},
        {sim::kClassTwoConfigurations, singleRates, singleRates},
        {{0x1654, 0x0104}, singleRates, singleRates},
        {{0x0A4E, 0x4040}, singleRates, singleRates},
        {{0x0A4A, 0x0003}, upTo96k(16), upTo96k(8)},
    };
    for (const auto& [id, capture, render] : cases) {
        SCOPED_TRACE(sim::toString(id));
        test::BenchDevice& device = mBench.plug(id);
        test::SystemSound sound(device);
        EXPECT_EQ(offersOf(sound.capture()), capture);
        EXPECT_EQ(offersOf(sound.render()), render);
        // Leaves the bench free for the next product. The SystemSound goes out of scope only after
        // this, so it outlives the unplugging.
        device.unplug();
    }
}

TEST_F(WaveFilterTest, ADeviceWithoutARateForTheSystemGetsNoSoundCard) {
    sim::Product product = *sim::findProduct(sim::kClassDuplex);
    // 32000 is the only rate in both directions, and the wave filter has no range for it. The
    // product is a copy, so the simulator's own entry stays as it is for other tests.
    product.configurations = {{.playback = {{2, 16, {32000}}}, .capture = {{2, 16, {32000}}}}};
    test::BenchDevice& device = mBench.add(product);
    device.plug();

    EXPECT_TRUE(device.isStarted());
    // The USB device itself starts; only the child that would become the sound card fails. The
    // at() also demands that this child exists.
    EXPECT_EQ(device.node().children.at(0)->startStatus, STATUS_INVALID_DEVICE_STATE);
    EXPECT_TRUE(hasLogged("No Inputs or Outputs for system sound found.\n"));
}

TEST_F(WaveFilterTest, TheFiltersAreWiredFromLineInToCaptureAndFromRenderToTheSpeaker) {
    const sim::SoundCard& card = test::soundCardOf(mBench.plug(sim::kClassDuplex));
    using Wire = sim::SoundCard::Wire;
    // Together with the ways checked below, these wires give the whole route: render runs from
    // Wave 2 to Wave 3 and on from Topology 0 to Topology 3, capture from Topology 2 to Topology 1
    // and on from Wave 1 to Wave 0.
    EXPECT_THAT(card.wires(), testing::ElementsAre(Wire{"Topology", 1, "Wave", 1}, Wire{"Wave", 3, "Topology", 0}));

    // The first word of each GUID on the way from a pin through the filter, and the pin at which the way ends.
    const auto follow = [&](const char* subdevice, ULONG pin) {
        const PCFILTER_DESCRIPTOR& filter = card.subdevice(subdevice).description();
        std::vector<uint32_t> way = {filter.Pins[pin].KsPinDescriptor.Category->Data1};
        // PCFILTER_NODE stands for the filter itself, so the walk begins at one of its outer pins
        // and ends when a connection leads back to it.
        ULONG node = PCFILTER_NODE;
        // One pass is enough only while the connections are listed in the order of the way. If a
        // later step came earlier in the table, the walk would stop short and the comparison would
        // fail.
        for (const PCCONNECTION_DESCRIPTOR& step : std::span(filter.Connections, filter.ConnectionCount)) {
            if (step.FromNode != node || step.FromNodePin != pin) {
                continue;
            }
            if (step.ToNode == PCFILTER_NODE) {
                way.insert(way.end(), {filter.Pins[step.ToNodePin].KsPinDescriptor.Category->Data1, step.ToNodePin});
                break;
            }
            node = step.ToNode;
            // A node is left through its pin 0, whichever pin the connection entered.
            pin = 0;
            way.push_back(filter.Nodes[node].Type->Data1);
        }
        return way;
    };
    constexpr uint32_t kAudio = 0x6994AD04;
    constexpr uint32_t kMute = 0x02B223C0;
    constexpr uint32_t kVolume = 0x3A5ACC00;
    // Each expectation reads as the category of the first pin, the types of the nodes, the
    // category of the last pin and that pin's number. Here the way ends at pin 3.
    EXPECT_THAT(follow("Topology", 0), testing::ElementsAre(0xDFF21FE4, kMute, kVolume, 0xDFF21CE1, 3));
    EXPECT_THAT(follow("Topology", 2), testing::ElementsAre(0xDFF21FE3, kMute, kVolume, kAudio, 1));
    EXPECT_THAT(follow("Wave", 1), testing::ElementsAre(kAudio, 0x4D837FE0, kAudio, 0));
    EXPECT_THAT(follow("Wave", 2), testing::ElementsAre(kAudio, 0x507AE360, kAudio, 3));
}

TEST_F(WaveFilterTest, TheIntersectionGivesTheBestCommonFormat) {
    test::SystemSound sound(mBench.plug(sim::kClassWide));
    // The upper limits lie above what the device has, and lowering the two minimums turns single
    // values into spans: 8 to 32 bits and 45000 to 200000 Hz. That shuts out 44100, so 48000 is
    // the lowest rate left.
    KSDATARANGE_AUDIO anything = sim::rangeOf({.rate = 200000, .channels = 0xFFFFFFFF, .bits = 32});
    anything.MinimumBitsPerSample = 8;
    anything.MinimumSampleFrequency = 45000;
    WaveDataFormat result;
    ASSERT_EQ(sound.render().intersect(anything, result), STATUS_SUCCESS);

    WaveDataFormat expected = WaveDataFormat::of({.rate = 48000, .channels = 32, .bits = 24});
    // 104 bytes are the 64 of KSDATAFORMAT and the 40 of WAVEFORMATEXTENSIBLE. The cbSize of 22 is
    // what the latter adds to the 18 bytes of WAVEFORMATEX.
    expected.header.FormatSize = 104;
    expected.header.SampleSize = 0;
    expected.wave.Format.wFormatTag = 0xFFFE;
    expected.wave.Format.cbSize = 22;
    expected.wave.Samples.wValidBitsPerSample = 24;
    expected.wave.dwChannelMask = 0xFFFFFFFF;
    expected.wave.SubFormat = sim::guid::kPcm;
    // Comparing the bytes also covers the fields that are not set by hand above.
    EXPECT_EQ(std::memcmp(&result, &expected, 104), 0);

    ASSERT_EQ(sound.render().intersect(sim::rangeOf(kStereo16), result), STATUS_SUCCESS);
    // One bit for each channel, from the lowest up: two channels give 1 + 2 = 3, and the 32 above
    // fill the whole mask.
    EXPECT_EQ(result.wave.dwChannelMask, 3);
}

TEST_F(WaveFilterTest, TheIntersectionSaysWhyItRefuses) {
    test::BenchDevice& device = mBench.plug(sim::kClassDuplex);
    test::SystemSound sound(device);
    // The rows below depend on this stream: it occupies the render pin and holds the hardware at
    // 48000.
    ASSERT_EQ(sound.play(kStereo16), STATUS_SUCCESS);

    // The defaults form a request that succeeds, as the first row proves, so a refusal in another
    // row comes from what that row changes. ownRange is an index into the device's capture ranges,
    // where 0 is 44100, 1 is 48000 and 3 is 96000.
    struct Request {
        ULONG pin = 0;
        KSDATARANGE_AUDIO range = sim::rangeOf(kStereo16);
        size_t ownRange = 1;
        ULONG room = 104;
    };
    // The last three rows tell two rate checks apart. 48000 against range 0 fails because that
    // range ends at 44100. 96000 against range 3 and 44100 against range 0 fit their ranges, but
    // not the 48000 at which the hardware is running.
    const struct {
        std::function<void(Request&)> spoil;
        NTSTATUS status;
        const char* line;
    } cases[] = {
        {[](Request&) {}, STATUS_SUCCESS, "ch-max:2 bits-min:16 bits-max:16 freq-min:48000 freq-max:48000\n"},
        {[](Request& r) { r.range.DataRange.FormatSize = 64; }, STATUS_NO_MATCH, "pClientDataRange->FormatSize !="},
        {[](Request& r) { r.range.DataRange.MajorFormat = {}; }, STATUS_NO_MATCH, "pClientDataRange->MajorFormat"},
        {[](Request& r) { r.range.DataRange.SubFormat = {}; }, STATUS_NO_MATCH, "pClientDataRange->SubFormat"},
        {[](Request& r) { r.pin = 4; }, STATUS_NO_MATCH, "!pPinDescriptor"},
        {[](Request& r) { r.pin = 2; }, STATUS_NO_MATCH, "render stream already allocated"},
        {[](Request& r) { r.room = 0; }, STATUS_BUFFER_OVERFLOW, "...!OutputBufferLength"},
        {[](Request& r) { r.room = 103; }, STATUS_BUFFER_TOO_SMALL, "...OutputBufferLength < sizeRequired"},
        {[](Request& r) { r.range.MaximumChannels = 1; }, STATUS_NO_MATCH, "MaximumChannels < 2"},
        {[](Request& r) { r.range = sim::rangeOf({48000, 2, 32}); }, STATUS_NO_MATCH, "MinimumBitsPerSample >"},
        {[](Request& r) { r.ownRange = 0; }, STATUS_NO_MATCH, "MinimumSampleFrequency >"},
        {[](Request& r) { r = {.range = sim::rangeOf({96000, 2, 16}), .ownRange = 3}; }, STATUS_NO_MATCH,
         "MinimumSampleFrequency != uHWFrequency\n"},
        {[](Request& r) { r = {.range = sim::rangeOf({44100, 2, 16}), .ownRange = 0}; }, STATUS_NO_MATCH,
         "MinimumSampleFrequency != uHWFrequency\n"},
    };
    // Calls the miniport directly, because the rows choose the pin, the device's range and the
    // buffer length themselves.
    IMiniportWaveCyclic& miniport = test::soundCardOf(device).wavePort().miniport();
    for (const auto& [spoil, status, line] : cases) {
        Request request;
        spoil(request);
        // Without this, a line logged for an earlier row could satisfy the check of the current
        // one.
        mBench.machine().debugLog().clear();
        std::vector<uint8_t> result(request.room);
        ULONG size = 0;
        EXPECT_EQ(miniport.DataRangeIntersection(request.pin, &request.range.DataRange,
                                                 sound.capture().ranges()[request.ownRange], request.room,
                                                 result.data(), &size),
                  status)
            << line;
        EXPECT_TRUE(hasLogged(line)) << line;
    }
}

TEST_F(WaveFilterTest, AFormatOutsideTheRangesGivesNoStream) {
    test::SystemSound sound(mBench.plug(sim::kClassDuplex));
    // Each entry breaks one thing in a valid stereo format. A block align of 6 contradicts 2
    // channels of 2 bytes, which make 4. 10 channels exceed the device's 8, and 3 are refused
    // although they are fewer. 20 bits are refused too, although they lie between the 16 and 24 of
    // the ranges.
    const std::function<void(WaveDataFormat&)> spoilers[] = {
        [](WaveDataFormat& f) { f.header.FormatSize = 64; },
        [](WaveDataFormat& f) { f.header.FormatSize = 81; },
        [](WaveDataFormat& f) { f.header.MajorFormat = {}; },
        [](WaveDataFormat& f) { f.header.SubFormat = {}; },
        [](WaveDataFormat& f) { f.header.Specifier = {}; },
        [](WaveDataFormat& f) { f.wave.Format.wFormatTag = 3; },
        [](WaveDataFormat& f) { f.wave.Format.nBlockAlign = 6; },
        [](WaveDataFormat& f) { f = WaveDataFormat::of({32000, 2, 16}); },
        [](WaveDataFormat& f) { f = WaveDataFormat::of({48000, 0, 16}); },
        [](WaveDataFormat& f) { f = WaveDataFormat::of({48000, 3, 16}); },
        [](WaveDataFormat& f) { f = WaveDataFormat::of({48000, 10, 16}); },
        [](WaveDataFormat& f) { f = WaveDataFormat::of({48000, 2, 20}); },
        [](WaveDataFormat& f) { f = WaveDataFormat::of({48000, 2, 32}); },
    };
    for (const auto& spoil : spoilers) {
        WaveDataFormat format = WaveDataFormat::of(kStereo16);
        spoil(format);
        // The loop variable is a reference into the array, so the subtraction gives the row's
        // index.
        EXPECT_EQ(sound.render().open(format), STATUS_NOT_SUPPORTED) << "row " << &spoil - spoilers;
    }
    // Opening last shows that the valid format passes and that no refused attempt has left the
    // stream taken.
    EXPECT_EQ(sound.render().open(WaveDataFormat::of(kStereo16)), STATUS_SUCCESS);
}

TEST_F(WaveFilterTest, AnApplicationsSampleSizeCannotSpoilTheFraming) {
    test::SystemSound sound(mBench.plug(sim::kClassDuplex));
    WaveDataFormat format = WaveDataFormat::of(kStereo16);
    // This field comes from the caller. The framing has to stay at the 1024 bytes that 16-bit
    // stereo gets in the block test below.
    format.header.SampleSize = 0x01000000;
    ASSERT_EQ(sound.render().open(format), STATUS_SUCCESS);
    EXPECT_EQ(sound.render().pin().framingBytes(), 1024);
}

TEST_F(WaveFilterTest, EachDirectionHasOneStreamAndBothShareTheRate) {
    test::BenchDevice& device = mBench.plug(sim::kClassDuplex);
    test::SystemSound sound(device);
    test::SystemSound other(device);
    WaveDataFormat at96k = WaveDataFormat::of({96000, 2, 16});
    // This stream sets the shared rate to 48000. A second render stream is then refused even in
    // the same format, while capture is refused only at another rate.
    ASSERT_EQ(sound.render().open(kStereo16), STATUS_SUCCESS);

    EXPECT_EQ(other.render().open(WaveDataFormat::of(kStereo16)), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(other.capture().open(at96k), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(other.capture().open(kStereo16), STATUS_SUCCESS);
    EXPECT_EQ(sound.render().pin().setFormat(at96k.header), STATUS_INVALID_PARAMETER);

    // With the capture stream gone, the shared rate no longer stands in the way. What still blocks
    // the change is the running state, which has a status of its own.
    other.close();
    sound.render().pin().setState(KSSTATE_RUN);
    EXPECT_EQ(sound.render().pin().setFormat(at96k.header), STATUS_INVALID_DEVICE_REQUEST);
    sound.render().pin().setState(KSSTATE_STOP);
    EXPECT_EQ(sound.render().pin().setFormat(at96k.header), STATUS_SUCCESS);
    EXPECT_EQ(device.audio().shape().rate, 96000);
}

TEST_F(WaveFilterTest, ALockedDigitalInputFixesTheRate) {
    // Added but not yet plugged in, so that the locked input and the stored clock source are in
    // place when the device starts.
    test::BenchDevice& device = mBench.add(sim::UsbId{0x0A4A, 0xC0D1});
    device.registers().digitalInputRate = 48000;
    mBench.storeParameter("ClockSource", 1);
    device.plug();
    test::SystemSound sound(device);

    // play() reports the status of the intersection. open() hands over a finished format, so the
    // second refusal shows that the locked rate is checked there as well.
    EXPECT_EQ(sound.play({44100, 2, 16}), STATUS_NO_MATCH);
    EXPECT_TRUE(hasLogged("MinimumSampleFrequency != uHWDigitalLockedFrequency\n"));
    EXPECT_EQ(sound.render().open(WaveDataFormat::of({44100, 2, 16})), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(sound.play(kStereo16), STATUS_SUCCESS);
}

TEST_F(WaveFilterTest, PositionsFollowTheRateThatAClockChangeFinds) {
    test::BenchDevice& device = mBench.plug({0x0A4A, 0xC0D1});
    test::SystemSound sound(device);
    ASSERT_EQ(sound.play({44100, 2, 16}), STATUS_SUCCESS);

    // The stream is already playing at 44100 when the clock moves to an input at 96000.
    device.registers().digitalInputRate = 96000;
    sim::Process process;
    test::DeviceHandle(process, device.path()).property(ZKPROP_SET_CLOCK_SOURCE, kClockSourceExternal);
    mBench.sleep(250ms);

    const int64_t before = sound.render().pin().timeMoved();
    mBench.sleep(200ms);
    // Positions still converted at 44100 would move by 200 * 96000 / 44100, about 435 ms, far
    // outside the tolerance.
    EXPECT_NEAR(sound.render().pin().timeMoved() - before, sim::Ticks(200ms).count(), sim::Ticks(11ms).count());
}

TEST_F(WaveFilterTest, ThePortHearsOfEachBlockAndPositionsFollowTheDevicesRate) {
    test::BenchDevice& device = mBench.plug(sim::kClassDuplex);
    test::SystemSound sound(device);
    // All rows fit a block of 256 frames: 256 * 4 = 1024, 256 * 24 = 6144 and 256 * 6 = 1536
    // bytes. The interval is the block's length in whole milliseconds, rounded down: 5.3 gives 5,
    // 2.9 gives 2 and 1.3 gives 1.
    const struct {
        SoundFormat format;
        ULONG intervalMs;
        ULONG framingBytes;
    } cases[] = {{kStereo16, 5, 1024}, {{88200, 8, 24}, 2, 6144}, {{192000, 2, 24}, 1, 1536}};
    for (const auto& [format, intervalMs, framingBytes] : cases) {
        ASSERT_EQ(sound.play(format), STATUS_SUCCESS);
        const sim::WavePin& pin = sound.render().pin();
        EXPECT_EQ(pin.intervalMs(), intervalMs);
        EXPECT_EQ(pin.framingBytes(), framingBytes);

        mBench.sleep(250ms);
        // Measured from here, so that the start of the stream does not count.
        const int64_t before = pin.timeMoved();
        mBench.sleep(200ms);
        EXPECT_NEAR(pin.timeMoved() - before, sim::Ticks(200ms).count(), sim::Ticks(11ms).count());
        // The next row plays at another rate, and a direction has only one stream.
        sound.close();
    }
}

}  // namespace
