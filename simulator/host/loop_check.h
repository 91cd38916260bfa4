// Compares what comes back from a device with the programme that was played into it. Frames are counted from the start
// of the stream in both directions, so the round trip is the distance between a frame's two numbers.
//
// A stream is judged from its first frame, as the application that plays it would: what comes back is silent until the
// echo of that frame, which must come no later than the latency that the application was told, and everything after it
// must come back too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "simulator/host/programme.h"

namespace sim {

struct Wiring {
    // The size of an input frame. Of these the first ones carry the programme, and the next ones must be silent.
    uint32_t inputs = 0;
    uint32_t wiredInputs = 0;
    uint32_t silentInputs = 0;

    // What is left of a sample on its way.
    uint32_t bits = 0;

    // The inputs bring back what the outputs play. Otherwise the device sends its own pattern, from any place in it.
    bool isLoop = true;
};

class LoopCheck {
public:
    // The latency is what the application was told, in frames, if it was told one.
    LoopCheck(const Programme& programme, Wiring wiring, std::optional<uint32_t> latency = std::nullopt)
        : mProgramme(programme), mWiring(wiring), mLatency(latency) {}

    // Takes the next input frames, and answers those of them that belong in a recording.
    std::span<const int32_t> take(std::span<const int32_t> samples);

    // The programme's end has come back.
    bool isComplete() const;

    // In frames. Empty as long as nothing of the pattern has come back.
    std::optional<uint64_t> roundTrip() const { return mRoundTrip; }
    // Of the programme's first frames, those that never came back before the first that did.
    uint64_t lostFrames() const { return mLostFrames; }

    uint64_t checkedSamples() const { return mCheckedSamples; }
    uint64_t wrongSamples() const { return mWrongSamples; }

private:
    void measureRoundTrip(std::span<const int32_t> frame);
    void check(std::span<const int32_t> frame);
    int32_t expected(uint64_t played, uint32_t channel) const;

    const Programme& mProgramme;
    Wiring mWiring;
    std::optional<uint32_t> mLatency;
    uint64_t mFrame = 0;
    std::optional<uint64_t> mRoundTrip;
    uint64_t mLostFrames = 0;
    uint64_t mCheckedSamples = 0;
    uint64_t mWrongSamples = 0;
};

}  // namespace sim
