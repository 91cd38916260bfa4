// RIAA playback equalisation for the phono inputs: a fourth-order recursive filter on one stereo pair.
//
// The audio device owns a QuadPoleFilterJob for each pair. createRIAA sets it up at PASSIVE_LEVEL and the real-time
// pass runs it; the owner keeps the two from overlapping.
#pragma once

#include <array>
#include <cstdint>

struct QuadPoleFilterJob;

using QuadPoleFilterFunction = void (*)(QuadPoleFilterJob* job);

struct WyQuadPoleFilterData {
    // A value for each channel of the pair, computed together.
    using Pair = double __attribute__((vector_size(16)));
    using Taps = std::array<Pair, 4>;  // The most recent first.

    // Returns the function that runs the job, or null if there is no filter for this format.
    static QuadPoleFilterFunction createRIAA(QuadPoleFilterJob* job, uint32_t rate, int32_t channels, bool oversample);

    Taps inputs;
    Taps outputs;
    Taps feedForward;
    Taps feedback;
    Pair gain;
    Pair inputDivisor;
    int32_t stride;  // Samples per frame.
};

struct QuadPoleFilterJob {
    WyQuadPoleFilterData* data = nullptr;  // Points into `storage`, wherever that is aligned.
    const int32_t* source = nullptr;       // The pair's first sample.
    int32_t* destination = nullptr;
    uint32_t count = 0;  // Frames times the stride.
    uint8_t storage[sizeof(WyQuadPoleFilterData) + alignof(WyQuadPoleFilterData) - 1] = {};
};

void WyQuadPoleFilterFunction_SSE(QuadPoleFilterJob* job);

// Runs at twice the stream's rate, where the curve can follow the standard closer to the top of the audio band.
void WyQuadPoleFilterFunction_UpSampling_SSE(QuadPoleFilterJob* job);
