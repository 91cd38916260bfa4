/*
 * Runs the RIAA filter on buffers in memory and checks its frequency response, exact output
 * values, clamping and the cases in which it does nothing. A small wrapper owns the job, which
 * carries the filter's state from one run to the next, so tests that need a fresh start make a new
 * wrapper.
 */
#include "usbdriver/coders/riaa_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "shared/debug_log.h"

// No kernel stands behind this program.
void debugLog(const char* /*format*/, ...) {}

namespace {

using Samples = std::vector<int32_t>;

class Filter {
public:
    Filter(uint32_t rate, int32_t channels, bool oversample)
        : function(WyQuadPoleFilterData::createRIAA(&job, rate, channels, oversample)) {}

    // Filters its own copy in place. The count covers the samples of all channels, and
    // firstChannel moves the start to another pair within the frame.
    Samples run(Samples samples, size_t firstChannel = 0) {
        job.source = job.destination = samples.data() + firstChannel;
        job.count = samples.size();
        function(&job);
        return samples;
    }

    // Must stay ahead of function: members are initialised in this order, and createRIAA() gets
    // the job's address.
    QuadPoleFilterJob job;
    const QuadPoleFilterFunction function;
};

// The output's level against the input's, on the second channel, once the filter has settled.
double gainInDecibels(uint32_t rate, bool oversample, double frequency) {
    // A 32nd of full scale leaves 30 dB of headroom, more than the 19.3 dB of boost expected at 20
    // Hz.
    constexpr double kAmplitude = 1 << 26;
    const auto phase = [&](size_t frame) { return 2 * std::numbers::pi * frequency * frame / rate; };
    const size_t frames = rate / 5;
    Samples samples(2 * frames);
    for (size_t frame = 0; frame < frames; ++frame) {
        samples[2 * frame + 1] = kAmplitude * std::sin(phase(frame));
    }
    samples = Filter(rate, 2, oversample).run(samples);
    std::complex<double> sum;
    // The second half lasts a tenth of a second, which holds whole cycles of the tested
    // frequencies, two of them at 20 Hz.
    for (size_t frame = frames / 2; frame < frames; ++frame) {
        sum += std::polar(1.0, phase(frame)) * static_cast<double>(samples[2 * frame + 1]);
    }
    // Over frames / 2 values, a sine of amplitude A sums to A * frames / 4, whatever its phase.
    return 20 * std::log10(std::abs(sum) * 4 / frames / kAmplitude);
}

TEST(RiaaFilter, FollowsThePlaybackCurve) {
    const struct {
        uint32_t rate;
        bool oversample;
        double atOneKilohertz;
    } kCurves[] = {{44100, false, 0},   {44100, true, -2.6}, {48000, false, 0},
                   {48000, true, -2.6}, {88200, true, -2.6}, {96000, true, -2.6}};
    for (const auto& [rate, oversample, atOneKilohertz] : kCurves) {
        SCOPED_TRACE(testing::Message() << rate << (oversample ? " oversampled" : ""));
        const double reference = gainInDecibels(rate, oversample, 1000);
        EXPECT_NEAR(reference, atOneKilohertz, 0.2);
        EXPECT_NEAR(gainInDecibels(rate, oversample, 20) - reference, 19.3, 0.1);
        EXPECT_NEAR(gainInDecibels(rate, oversample, 100) - reference, 13.1, 0.1);
        EXPECT_NEAR(gainInDecibels(rate, oversample, 10000) - reference, -14.5, 0.9);
    }
}

TEST(RiaaFilter, ImpulseRingsOnAcrossCallsAndSparesTheOtherChannels) {
    Filter filter(48000, 4, false);
    // The first output is an eighth of INT32_MIN. Later input on this pair is zero, so what
    // follows comes from the filter's state.
    EXPECT_EQ(filter.run({1, 2, INT32_MIN, 0, 3, 4, 0, 0}, 2),
              (Samples{1, 2, -1048576 * 256, 0, 3, 4, -1899807 * 256, 0}));
    EXPECT_EQ(filter.run({5, 6, 0, 0, 7, 8, 0, 0}, 2), (Samples{5, 6, -1553093 * 256, 0, 7, 8, -1290575 * 256, 0}));
}

TEST(RiaaFilter, ClampsInsteadOfWrapping) {
    Filter filter(48000, 2, false);
    for (int frame = 1; frame <= 2000; ++frame) {
        const Samples output = filter.run({0x7FFFFF00, INT32_MIN});
        // The output climbs for six frames, then has to stay at both limits.
        ASSERT_EQ(output == (Samples{0x7FFFFF00, INT32_MIN}), frame >= 7) << "frame " << frame;
    }
}

TEST(RiaaFilter, StaysOffWhereItCannotRun) {
    EXPECT_EQ(Filter(32000, 2, true).function, nullptr);
    EXPECT_EQ(Filter(48000, 1, true).function, nullptr);

    Filter misaligned(48000, 2, true);
    // With its data moved off its alignment, the filter must leave the samples as they are.
    misaligned.job.data = reinterpret_cast<WyQuadPoleFilterData*>(reinterpret_cast<char*>(misaligned.job.data) + 8);
    EXPECT_EQ(misaligned.run({INT32_MIN, 1}), (Samples{INT32_MIN, 1}));
}

}  // namespace
