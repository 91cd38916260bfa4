// A simulated class device's endpoints behave as the class describes them, whichever driver talks to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "simulator/devices/audio_device.h"
#include "simulator/usb/little_endian.h"

namespace {

using sim::Handshake;
using sim::Speed;

// Bit 7 of an endpoint address is the direction: set for data to the host, as in 0x82 and 0x83,
// and clear for playback.
constexpr uint8_t kPlayback = 0x01;
constexpr uint8_t kCapture = 0x82;
constexpr uint8_t kFeedback = 0x83;
constexpr uint16_t kSamplingFrequency = 0x0100;

// Both directions offer 44100 and 48000 Hz. The refresh of 2 is an exponent: feedback is counted
// over 2^2 = 4 frames. The flags choose between counted and exact feedback and decide whether the
// capture endpoint accepts a rate.
sim::Product duplexWithFeedback(bool captureRateControl = true, bool exactFeedback = false) {
    const std::vector<sim::Format> formats = {{2, 16, {44100, 48000}}};
    return {{0xFFFE, 0x0100},
            sim::Family::AudioClass,
            sim::Speeds::Both,
            {{formats, formats}},
            0,
            sim::Dialect::Compliant,
            {.playback = kPlayback,
             .capture = kCapture,
             .feedback = kFeedback,
             .refresh = 2,
             .exactFeedback = exactFeedback,
             .captureRateControl = captureRateControl}};
}

// Configured, with the first setting of each streaming interface.
class ClassEndpoints : public testing::Test {
protected:
    // Replaces any previous device, so the rates and the drift of an earlier run are gone. The
    // configuration has to come before the interface settings. A failed ASSERT leaves only this
    // method, and the calling test goes on.
    void start(const sim::Product& product, Speed speed) {
        mDevice.emplace(product, speed);
        mDevice->powerOn();
        sim::Bytes none;
        ASSERT_EQ(mDevice->control({.request = sim::kSetConfiguration, .value = 1}, none), Handshake::Ack);
        for (const uint16_t interface : {1, 2}) {
            ASSERT_EQ(mDevice->control({.recipient = sim::Recipient::Interface,
                                        .request = sim::kSetInterface,
                                        .value = 1,
                                        .index = interface},
                                       none),
                      Handshake::Ack);
        }
    }

    // The rate travels as three bytes, low byte first: 48000 is 0xBB80 and goes out as 80 BB 00.
    // The handshake is returned unchecked because some tests expect a stall.
    Handshake setRate(uint8_t endpoint, uint32_t rate) {
        sim::Bytes data = sim::toLittleEndian(rate, 3);
        return mDevice->control({.type = sim::RequestType::Class,
                                 .recipient = sim::Recipient::Endpoint,
                                 .request = 1,
                                 .value = kSamplingFrequency,
                                 .index = endpoint,
                                 .length = 3},
                                data);
    }

    // The feedback values of so many frames, as samples per frame.
    std::vector<double> feedback(uint32_t frames) {
        // At high speed a value is 16.16 fixed point per microframe, hence the factor of 8:
        // 0x60000 is 6 samples, or 48 per frame. At full speed it has 14 fractional bits and
        // counts per frame: 0xC0000 / 16384 = 48.
        const bool high = mDevice->speed() == Speed::High;
        std::vector<double> values;
        for (uint32_t frame = 1; frame <= frames; ++frame) {
            mDevice->beginFrame(frame);
            mDevice->endFrame();
            sim::Bytes packet;
            EXPECT_EQ(mDevice->read(kFeedback, 0, packet), Handshake::Ack);
            EXPECT_EQ(packet.size(), high ? 4U : 3U);
            values.push_back(high ? sim::fromLittleEndian(packet) / 65536.0 * 8
                                  : sim::fromLittleEndian(packet) / 16384.0);
        }
        return values;
    }

    std::optional<sim::AudioDevice> mDevice;
};

// Counted over a refresh period of four frames, the values step by a quarter of a sample and only their mean is the
// clock's rate. Known exactly, each is the rate to within the format's last bit, which at high speed is an eighth of
// the frame's.
TEST_F(ClassEndpoints, AnAsynchronousOutputReportsItsClockInTheClassesFormat) {
    for (const bool exact : {false, true}) {
        for (const Speed speed : {Speed::Full, Speed::High}) {
            for (const int32_t drift : {300, -300}) {
                SCOPED_TRACE(std::to_string(drift) + (speed == Speed::High ? " high" : " full") +
                             (exact ? " exact" : " counted"));
                start(duplexWithFeedback(true, exact), speed);
                ASSERT_EQ(setRate(kPlayback, 48000), Handshake::Ack);
                mDevice->audio().setDrift(drift);
                // The drift is in millionths: 300 makes 48.0144 samples per frame, -300 makes
                // 47.9856.
                const double expected = 48.0 * (1 + drift * 1e-6);
                const std::vector<double> values = feedback(4000);
                // Leaves out the first refresh period, before a whole count exists. The other 3996
                // values span 999 periods, over which one sample more or less shifts the mean by 1
                // / 3996, well within 0.001.
                const std::span measured = std::span(values).subspan(4);
                EXPECT_NEAR(std::accumulate(measured.begin(), measured.end(), 0.0) / measured.size(), expected, 0.001);
                const auto [least, most] = std::ranges::minmax(measured);
                if (exact) {
                    const double lastBit = speed == Speed::High ? 8 / 65536.0 : 1 / 16384.0;
                    EXPECT_NEAR(least, expected, lastBit);
                    EXPECT_NEAR(most, expected, lastBit);
                } else {
                    // At 48.0144 a period holds 192.0576 samples, so a count is 192 or 193, which
                    // makes 48 or 48.25. Quarters are exact in binary, so the doubles can be
                    // compared for equality.
                    EXPECT_EQ(most - least, 0.25);
                }
            }
        }
    }
}

TEST_F(ClassEndpoints, EachEndpointWithARateControlKeepsARateOfItsOwn) {
    start(duplexWithFeedback(), Speed::Full);
    ASSERT_EQ(setRate(kCapture, 48000), Handshake::Ack);
    // With two controls, rate is that of the capture endpoint, and playback stays at 44100 until
    // it is set itself.
    EXPECT_EQ(mDevice->audio().shape().rate, 48000U);
    EXPECT_EQ(mDevice->audio().shape().playbackRate(), 44100U);
    ASSERT_EQ(setRate(kPlayback, 48000), Handshake::Ack);
    EXPECT_EQ(mDevice->audio().shape().playbackRate(), 48000U);
    EXPECT_EQ(setRate(kFeedback, 48000), Handshake::Stall);
}

TEST_F(ClassEndpoints, AnEndpointWithoutARateControlStallsTheRequestAndFollowsTheOther) {
    start(duplexWithFeedback(false), Speed::Full);
    EXPECT_EQ(setRate(kCapture, 48000), Handshake::Stall);
    ASSERT_EQ(setRate(kPlayback, 48000), Handshake::Ack);
    // The capture endpoint has no rate of its own here, so the one set on playback becomes the
    // device's rate.
    EXPECT_EQ(mDevice->audio().shape().rate, 48000U);
}

}  // namespace
