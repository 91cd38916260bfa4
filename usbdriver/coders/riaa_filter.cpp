/*
 * Sets up and runs a recursive equalisation filter on two neighbouring channels of an interleaved
 * stream. createRIAA picks a coefficient set by sample rate, writes it into the job's own storage
 * and returns the function to run, or null if the job must not be filtered. That function works
 * through a block of frames on a local copy of the filter and then writes the histories back, so
 * that the next block continues where this one ended. Each vector holds both channels, and they
 * share coefficients but not history.
 */
#include "usbdriver/coders/riaa_filter.h"

#include <emmintrin.h>

#include "shared/debug_log.h"
#include "shared/unaligned.h"
#include "usbdriver/coders/coder_table.h"

namespace {

using Pair = WyQuadPoleFilterData::Pair;
using Taps = WyQuadPoleFilterData::Taps;

// This is 2 to the 31st, which brings 32-bit samples into the range from -1 to just under 1.
constexpr double kFullScale = 2147483648.0;
constexpr double kLowest24 = -8388608.0;
constexpr double kHighest24 = 8388607.0;

// The weight of the current input is not listed, since it is 1. Feedback weights are added, not
// subtracted. The defaults describe a filter with no gain, which createRIAA uses for an unknown
// rate.
struct Coefficients {
    uint32_t rate = 0;
    bool oversampled = false;
    double gain = 0;
    std::array<double, 4> feedForward{};
    std::array<double, 4> feedback{};
};

// Where a rate has both, the oversampled set stands first.
// clang-format off
constexpr Coefficients kRiaaCurves[] = {
    {44100, true,  483938.79552, {2.0349993445, 0.1049980335, -1.8950019665, -0.9650006555},
                                 {0.75031045, 1.089753595, -0.75086336, -0.090306504}},
    {44100, false, 1132462.08,   {1.0688158831, -0.8623682338, -0.9311841169, 0},
                                 {0.7287365434, 0.9981248151, -0.7306117283, 0}},
    {48000, true,  484274.33984, {2.032200911, 0.096602733, -1.903397267, -0.967799089},
                                 {0.667873563, 1.171989885, -0.668382568, -0.172498891}},
    {48000, false, 1048576.0,    {1.063397792, -0.873204416, -0.936602208, 0},
                                 {0.7483994931, 0.9984012021, -0.749998291, 0}},
    {88200, false, 437969.22368, {1.0349993445, -0.930001311, -0.9650006555, 0},
                                 {0.8557748235, 0.9994998397, -0.8562749838, 0}},
    {96000, false, 403911.4752,  {1.0322009111, -0.9355981778, -0.9677990889, 0},
                                 {0.8667859301, 0.999575444, -0.8672104861, 0}},
};
// clang-format on

const Coefficients* findCurve(uint32_t rate, bool oversample) {
    // At 48000 a caller that wants oversampling gets the first set and any other caller the
    // second. At 88200 both get the plain set, as there is no other.
    for (const Coefficients& curve : kRiaaCurves) {
        if (curve.rate == rate && (oversample || !curve.oversampled)) {
            return &curve;
        }
    }
    return nullptr;
}

void setCoefficients(WyQuadPoleFilterData& filter, const Coefficients& curve) {
    filter.gain = _mm_set1_pd(curve.gain);
    for (size_t tap = 0; tap < filter.feedback.size(); ++tap) {
        filter.feedForward[tap] = _mm_set1_pd(curve.feedForward[tap]);
        filter.feedback[tap] = _mm_set1_pd(curve.feedback[tap]);
    }
}

Pair addWeighted(Pair sum, const Taps& weights, const Taps& history) {
    for (size_t tap = 0; tap < history.size(); ++tap) {
        sum += weights[tap] * history[tap];
    }
    return sum;
}

void remember(Taps& history, Pair value) {
    // The new array is complete before it is assigned, so each value moves back one place and the
    // oldest drops out.
    history = {value, history[0], history[1], history[2]};
}

// Adds the weighted histories to the input, and only then records the input and the output. The
// gain is applied outside, so the output history holds values without it.
Pair step(WyQuadPoleFilterData& filter, Pair input) {
    const Pair output =
        addWeighted(addWeighted(input, filter.feedForward, filter.inputs), filter.feedback, filter.outputs);
    remember(filter.inputs, input);
    remember(filter.outputs, output);
    return output;
}

// Clamped before it is rounded, since the conversion turns what is out of its range into the lowest integer.
void storeSamples(int32_t* samples, Pair values) {
    // The upper limit matters for the shift below: 8388608 moved up by 8 bits would become the
    // lowest 32-bit integer. Loud bass does reach the limits, because the plain 48000 set passes a
    // steady input about 9.9 times as large.
    const Pair clamped = _mm_min_pd(_mm_max_pd(values, _mm_set1_pd(kLowest24)), _mm_set1_pd(kHighest24));
    // The conversion leaves both results in the low 64 bits, so one store writes both samples,
    // each with its 24 bits on top.
    storeUnaligned(samples, _mm_cvtsi128_si64(_mm_slli_epi32(_mm_cvtpd_epi32(clamped), 8)));
}

bool isRunnable(const QuadPoleFilterJob* job) {
    // The null tests must come before the reads through data. The alignment is needed for vector
    // access, and a positive stride keeps runFilter from dividing by zero.
    return job != nullptr && job->source != nullptr && job->destination != nullptr && job->data != nullptr &&
           reinterpret_cast<uintptr_t>(job->data) % alignof(WyQuadPoleFilterData) == 0 && job->data->stride > 0;
}

template <bool Oversampled>
void runFilter(QuadPoleFilterJob* job) {
    if (!isRunnable(job)) {
        return;
    }
    WyQuadPoleFilterData filter = *job->data;  // A copy can stay in registers.
    const size_t stride = filter.stride;
    // Samples after the last whole frame are left alone: a count of 25 with a stride of 10 runs 2
    // frames.
    for (size_t frame = 0; frame < job->count / stride; ++frame) {
        const int32_t* samples = job->source + frame * stride;
        // _mm_set_pd takes the high element first, so samples[0] is in the low one, where
        // storeSamples expects it.
        Pair output = step(filter, _mm_set_pd(samples[1], samples[0]) / filter.inputDivisor);
        if constexpr (Oversampled) {
            // The second step of the frame is fed with zero and advances the histories too. Only
            // its output is kept, which brings the result back to the stream's rate.
            output = step(filter, Pair{});
        }
        storeSamples(job->destination + frame * stride, output * filter.gain);
    }
    job->data->inputs = filter.inputs;
    job->data->outputs = filter.outputs;
}

}  // namespace

QuadPoleFilterFunction WyQuadPoleFilterData::createRIAA(QuadPoleFilterJob* job, uint32_t rate, int32_t channels,
                                                        bool oversample) {
    debugLog("WyQuadPoleFilterData::createRIAA freq:%d chan:%d\n", rate, channels);
    job->data =
        reinterpret_cast<WyQuadPoleFilterData*>(__builtin_align_up(job->storage, alignof(WyQuadPoleFilterData)));
    WyQuadPoleFilterData& filter = *job->data;
    filter.inputDivisor = _mm_set1_pd(kFullScale);
    filter.stride = channels;
    if (channels < 2) {
        return nullptr;
    }

    const Coefficients* curve = findCurve(rate, oversample);
    if (curve == nullptr) {
        setCoefficients(filter, {});
        return nullptr;
    }
    setCoefficients(filter, *curve);
    // Starts from silence, so setting up a job again drops what it remembered of the stream.
    filter.inputs = {};
    filter.outputs = {};

    if (!isCpuLevelSupported(kCpuLevelSse2)) {
        debugLog("NO SSE2\n");
        return nullptr;
    }
    // The set that was found decides, not the argument: at 96000 a request for oversampling still
    // gets the plain function.
    if (curve->oversampled) {
        debugLog("WyQuadPoleFilterFunction_UpSampling_SSE\n");
        return WyQuadPoleFilterFunction_UpSampling_SSE;
    }
    debugLog("WyQuadPoleFilterFunction_SSE\n");
    return WyQuadPoleFilterFunction_SSE;
}

void WyQuadPoleFilterFunction_SSE(QuadPoleFilterJob* job) {
    runFilter<false>(job);
}

void WyQuadPoleFilterFunction_UpSampling_SSE(QuadPoleFilterJob* job) {
    runFilter<true>(job);
}
