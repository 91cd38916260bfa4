// The maker's bulk-protocol and isochronous-protocol products stream bit-exactly. Each direction is checked alone,
// against the firmware's own wire code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "simulator/devices/layout.h"
#include "tests/usbdriver/engine/stream_rig.h"

namespace {

using namespace std::chrono_literals;
using sim::Speed;
using sim::UsbId;

constexpr UsbId kBlockedPcmProduct{0x0A4A, 0xD064};
constexpr UsbId kPairCopyProduct{0x0A92, 0x0111};
constexpr UsbId kThirtyTwoInputProduct{0x0A4A, 0x0003};

struct Stream {
    UsbId id;
    uint32_t rate;
    uint32_t inputs;
    uint32_t outputs;
    Speed speed = Speed::High;
    uint32_t mode = 4;
    int32_t drift = 0;
    uint32_t addedTraits = 0;
};

std::string describe(const Stream& stream) {
    return (testing::Message() << sim::toString(stream.id) << (stream.speed == Speed::High ? " high" : " full")
                               << " speed, " << stream.rate << " Hz, " << stream.inputs << " in, " << stream.outputs
                               << " out, mode " << stream.mode << ", " << stream.drift << " ppm")
        .GetString();
}

// No mode of these families keeps a host waiting longer for its first input.
constexpr sim::Duration kLongestLatency = 250ms;

// A client and a device that send each other the pattern.
class Session {
public:
    explicit Session(const Stream& stream) : mStream(stream), mDevice(plug()), mClient(mDevice.path()) {
        mClient.start();
    }

    test::Bench& bench() { return mBench; }
    test::BenchDevice& device() { return mDevice; }
    test::StreamingClient& client() { return mClient; }

    // Judges both directions from the client's first frame: the device plays silence until it and then the client's
    // unbroken pattern, and the client captures the device's unbroken pattern after no more silence than its input
    // latency.
    void expectFlawlessFor(sim::Duration duration) {
        SCOPED_TRACE(describe(mStream));
        ASSERT_EQ(mClient.state().format, (StreamFormat{mStream.rate, mStream.inputs, 24, mStream.outputs, 24, 0}));
        mBench.sleep(kLongestLatency + duration);
        sim::Converters& audio = mDevice.audio();
        ASSERT_EQ(audio.shape().rate, mStream.rate);
        ASSERT_EQ(audio.shape().in.channels, mStream.inputs);
        ASSERT_EQ(audio.shape().out.channels, mStream.outputs);

        const std::optional<uint32_t> firstPlayed = mClient.lastStart().firstPlayed;
        ASSERT_TRUE(firstPlayed.has_value());
        EXPECT_TRUE(audio.played().wholeFrom(*firstPlayed % sim::kPatternPeriod))
            << "played: " << audio.played() << ", from " << *firstPlayed;
        const sim::PatternTally& captured = mClient.captured();
        EXPECT_TRUE(captured.firstPosition && captured.wholeFrom(*captured.firstPosition) &&
                    captured.silenceBeforeFirst <= mClient.state().inputLatency)
            << "captured: " << captured;
        EXPECT_TRUE(audio.statistics().clean()) << audio.statistics();
        // The client's playback is heard its latency after the input that it answers. It gets that input in periods,
        // and up to a request late.
        EXPECT_NEAR(captured.goodFrames, audio.played().goodFrames + mClient.state().latencySum,
                    mClient.state().BufferSize + mStream.rate / 100);
        audio.resetStatistics();
        mClient.resetStatistics();
    }

    // After the stream has been started again under the client, once it has had time to settle.
    void expectStaysFlawlessFor(sim::Duration duration) {
        SCOPED_TRACE(describe(mStream));
        mBench.sleep(kLongestLatency);
        sim::Converters& audio = mDevice.audio();
        audio.resetStatistics();
        mClient.resetStatistics();
        mBench.sleep(duration);
        EXPECT_TRUE(audio.played().flawless()) << "played: " << audio.played();
        EXPECT_TRUE(mClient.captured().flawless()) << "captured: " << mClient.captured();
        EXPECT_TRUE(audio.statistics().clean()) << audio.statistics();
    }

private:
    test::BenchDevice& plug() {
        mBench.storeFormat({mStream.rate, mStream.inputs, 24, mStream.outputs, 24});
        mBench.storeParameter("PerformanceMode", mStream.mode);
        sim::Product product = *sim::findProduct(mStream.id);
        product.traits |= mStream.addedTraits;
        test::BenchDevice& device = mBench.add(product, mStream.speed);
        // Without a signal there, the driver would silence the digital inputs.
        if (device.product().has(sim::kDigitalInput)) {
            device.registers().digitalInputRate = mStream.rate;
        }
        device.audio().setDrift(mStream.drift);
        device.audio().sendPattern();
        device.plug();
        return device;
    }

    Stream mStream;
    test::Bench mBench{{.jitter = 100us}};
    test::BenchDevice& mDevice;
    test::StreamingClient mClient;
};

std::vector<Stream> everyStreamOf(const sim::Product& product, Speed speed) {
    std::vector<Stream> streams;
    const sim::Formats formats = product.formatsAt(speed);
    for (const sim::Format& input : formats.capture) {
        for (const sim::Format& output : formats.playback) {
            for (const uint32_t rate : input.rates) {
                if (output.offers(rate)) {
                    streams.push_back({product.id, rate, input.channels, output.channels, speed});
                }
            }
        }
    }
    return streams;
}

bool hasCoder(const Stream& stream) {
    return stream.id != kThirtyTwoInputProduct || stream.inputs != 32;
}

size_t expectEveryFormatOf(sim::Family family) {
    size_t products = 0;
    for (const sim::Product& product : sim::allProducts()) {
        if (product.family == family) {
            ++products;
            for (const Stream& stream : everyStreamOf(product, Speed::High)) {
                if (hasCoder(stream)) {
                    Session(stream).expectFlawlessFor(60ms);
                }
            }
        }
    }
    return products;
}

TEST(VendorStreaming, EveryBulkProtocolProductAtEveryFormat) {
    EXPECT_EQ(expectEveryFormatOf(sim::Family::BulkProtocol), 17U);
}

TEST(VendorStreaming, EveryIsochronousProtocolProductAtEveryFormat) {
    EXPECT_EQ(expectEveryFormatOf(sim::Family::IsocProtocol), 21U);
}

TEST(VendorStreaming, EachFamilyFallsBackToStereoAtFullSpeed) {
    for (const UsbId id : {kBlockedPcmProduct, kPairCopyProduct, sim::kAnyIsocProduct, UsbId{0x0644, 0x8020}}) {
        for (const Stream& stream : everyStreamOf(*sim::findProduct(id), Speed::Full)) {
            Session(stream).expectFlawlessFor(100ms);
        }
    }
}

// The input starts a few frames after the output, which is more than the shortest mode has to spare.
TEST(VendorStreaming, BulkOutputGoesWithIsochronousInputToo) {
    for (const uint32_t mode : {2, 6}) {
        Session({sim::kAnyBulkProduct, 96000, 8, 8, Speed::High, mode, 0, sim::kIsochronousCapture})
            .expectFlawlessFor(100ms);
    }
}

TEST(VendorStreaming, ChannelsThatDoNotFitTheRateNeverReachTheChannelBlockedProduct) {
    test::StreamRig rig({.id = kBlockedPcmProduct, .speed = Speed::High});
    ASSERT_EQ(rig.client.device().setFormat({96000, 8, 24, 8, 24}), STATUS_SUCCESS);
    rig.startAndSettle();
    EXPECT_EQ(rig.client.state().format, (StreamFormat{96000, 16, 24, 16, 24}));
    EXPECT_TRUE(rig.staysFlawless(50ms));

    // At this rate the channels are those of the double rates, and the blocks those of the single ones.
    rig.device.registers().digitalInputRate = 64000;
    rig.client.device().property(ZKPROP_RECONFIGURE);
    EXPECT_EQ(rig.device.port().pendingTransfers(sim::kPlaybackEndpoint), 0U);
}

// Told that its stream had started, the client would wait for its periods for ever.
TEST(VendorStreaming, AFormatWithoutACoderIsRefusedAtTheStartUntilItIsChanged) {
    test::Bench bench;
    bench.storeFormat({48000, 32, 24, 8, 24});
    test::BenchDevice& device = bench.add(kThirtyTwoInputProduct);
    device.registers().digitalInputRate = 48000;
    device.audio().sendPattern();
    device.plug();
    test::StreamingClient client(device.path());
    EXPECT_EQ(client.attach(), STATUS_DEVICE_NOT_READY);
    bench.sleep(100ms);
    EXPECT_EQ(device.audio().statistics().framesPlayed, 0U);
    EXPECT_EQ(device.port().pendingTransfers(sim::kCaptureEndpoint), 0U);

    ASSERT_EQ(client.device().setFormat({48000, 16, 24, 8, 24, 0}), STATUS_SUCCESS);
    client.start();
    bench.sleep(250ms);
    client.resetStatistics();
    bench.sleep(50ms);
    EXPECT_TRUE(client.captured().flawless()) << client.captured();
}

TEST(VendorStreaming, TheDigitalOutputCopiesTheSelectedPairWhileTheStreamGoesOn) {
    Session session({kPairCopyProduct, 48000, 16, 8});
    session.expectFlawlessFor(10ms);
    sim::Converters& audio = session.device().audio();
    for (const uint32_t pair : {2U, 0U, 3U, 1U}) {
        session.client().device().property(ZKPROP_SET_DIGITAL_OUT_SELECTOR, pair);
        // What was coded ahead still has the old pair.
        session.bench().sleep(50ms);
        audio.startRecording();
        session.bench().sleep(5ms);
        ASSERT_FALSE(audio.recording().empty());
        for (const sim::AudioFrame& frame : audio.recording()) {
            ASSERT_EQ(frame[8], frame[2 * pair]) << "pair " << pair;
            ASSERT_EQ(frame[9], frame[2 * pair + 1]) << "pair " << pair;
        }
    }
    EXPECT_TRUE(audio.played().flawless()) << audio.played();
}

// Its codec's settings take a quarter of a second to send, at every start of a stream.
TEST(VendorStreaming, TheSerialCodecProductStreamsAfterOneStartUponAnother) {
    Session session({{0x1346, 0x100A}, 48000, 2, 2});
    for (const uint32_t rate : {44100U, 48000U}) {
        ASSERT_EQ(session.client().device().setFormat({rate, 2, 24, 2, 24, 0}), STATUS_SUCCESS);
    }
    session.expectStaysFlawlessFor(50ms);
    EXPECT_FALSE(session.bench().machine().debugLog().contains("to late"));
    const std::vector<uint16_t> words = session.device().midi().serialWords();
    ASSERT_GE(words.size(), 8U);
    EXPECT_EQ(std::vector(words.end() - 8, words.end()),
              (std::vector<uint16_t>{0xA67F, 0xA77F, 0xA47F, 0xA57F, 0xA67F, 0xA77F, 0xA47F, 0xA57F}));
}

// A host that ignored this drift would be through the device's slack of a millisecond within five seconds.
TEST(VendorStreaming, FollowsADriftingClockForLong) {
    const sim::Duration duration = std::getenv("LONG_TESTS") != nullptr ? 120s : 8s;
    for (const int32_t drift : {200, -200}) {
        const uint32_t rate = drift > 0 ? 44100 : 48000;
        Session({.id = sim::kAnyIsocProduct, .rate = rate, .inputs = 2, .outputs = 2, .drift = drift})
            .expectFlawlessFor(duration);
        Session({.id = {0x0A4A, 0xAFFE}, .rate = rate, .inputs = 4, .outputs = 4, .drift = drift})
            .expectFlawlessFor(duration / 4);
    }
}

// Long enough for every bulk request to be used a second time.
TEST(VendorStreaming, AllSixModesHold) {
    const Stream streams[] = {
        {{0x0A4A, 0xAFFE}, 44100, 4, 4},     {{0x0A4A, 0xAFFE}, 88200, 4, 4},     {kBlockedPcmProduct, 192000, 8, 8},
        {sim::kAnyIsocProduct, 44100, 2, 2}, {sim::kAnyIsocProduct, 96000, 2, 2},
    };
    for (Stream stream : streams) {
        for (stream.mode = 1; stream.mode <= 6; ++stream.mode) {
            Session(stream).expectFlawlessFor(sim::Duration(1s) * 16'000 / stream.rate);
        }
    }
}

}  // namespace
