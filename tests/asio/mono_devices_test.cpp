// What a host sees of a class device with a mono direction. The USB driver starts a device with pairs of channels
// only. This driver chooses a format of its own, a mono one among them, when the host sets another rate, unless it
// remembers one for that rate.
#include "tests/asio/support/asio_fixture.h"

namespace test {
namespace {

const std::vector<uint32_t> kRates = {44100, 48000};
const sim::Format kMono = {1, 16, kRates};
const sim::Format kStereo = {2, 16, kRates};

// Unknown to the driver, which doubles the mono input of a few products that it knows.
sim::Product classDevice(std::vector<sim::Format> playback, std::vector<sim::Format> capture) {
    return {{0xFFFE, 0x0100}, sim::Family::AudioClass, sim::Speeds::FullOnly, {{playback, capture}}};
}

using MonoDevices = AsioTest;

TEST_F(MonoDevices, AHeadsetsMicrophoneShowsAtTheRateThatTheHostSetsNext) {
    ASSERT_TRUE(mRig.plug(mRig.add(classDevice({kStereo}, {kMono}), sim::Speed::Full)));
    TestHost host;
    // Back at the first rate, the driver takes the format that it had there.
    const std::pair<uint32_t, int32_t> rows[] = {{44100, 0}, {48000, 2}, {44100, 0}};
    for (const auto& [rate, inputs] : rows) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(host->setSampleRate(rate), ASE_OK);
        ASSERT_EQ(std::pair(host.inputs(), host.outputs()), std::pair(inputs, 2));
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        if (inputs != 0) {
            // In 2 pads the microphone's In 1.
            const Echo microphone = listen(host, 0, 16);
            EXPECT_TRUE(microphone.isFlawless()) << microphone;
            const Echo padding = host.echo(1, 16);
            EXPECT_TRUE(padding.delays.empty() && padding.wrongFrames == 0) << padding;
        }
        host->disposeBuffers();
    }
}

struct Unstartable {
    const char* name;
    sim::Product product;
    const char* reason;
    // The one that the reason offers, which then streams.
    std::optional<uint32_t> otherRate;
};

void PrintTo(const Unstartable& row, std::ostream* out) {
    *out << row.name;
}

class UnstartableDevices : public AsioTest, public testing::WithParamInterface<Unstartable> {};

// The USB driver stores the last format for the next device, so each has a machine of its own.
TEST_P(UnstartableDevices, SayWhyTheyCannotStart) {
    const Unstartable& row = GetParam();
    ASSERT_TRUE(mRig.plug(mRig.add(row.product, sim::Speed::Full)));
    TestHost host;
    ASSERT_EQ(host->setSampleRate(44100), ASE_OK);
    EXPECT_EQ(host.createBuffersAndStart(), ASE_HWMalfunction);
    char text[kAsioErrorMessageSize]{};
    host->getErrorMessage(text);
    EXPECT_STREQ(text, row.reason);
    host->disposeBuffers();

    if (row.otherRate) {
        ASSERT_EQ(host->setSampleRate(*row.otherRate), ASE_OK);
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        const Echo echo = listen(host, 0, 16);
        EXPECT_TRUE(echo.isFlawless()) << echo;
    } else {
        EXPECT_EQ(host->setSampleRate(48000), ASE_NoClock);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , UnstartableDevices,
    testing::Values(Unstartable{"MonoBothWays", classDevice({kMono}, {kMono}),
                                "The USB driver has found no format to start the device with. Please choose another "
                                "sample rate, such as 48000 Hz.",
                                48000},
                    // To this driver's choice one channel of 16 bits is worth no more than none.
                    Unstartable{"Microphone", classDevice({}, {kMono}),
                                "The device has no format that the ASIO driver can stream.", std::nullopt}),
    [](const testing::TestParamInfo<Unstartable>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
