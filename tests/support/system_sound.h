// The Windows audio service on one device: a render stream that plays the simulator's pattern unless told otherwise,
// and a capture stream that is checked against that pattern. Destroy it before the bench.
//
//     test::installAdapter(bench);
//     test::SystemSound sound(bench.plug(sim::kClassDuplex));
//     sound.start({.rate = 48000, .channels = 2, .bits = 24});
#pragma once

#include <cstdint>
#include <span>

#include "simulator/devices/pattern.h"
#include "simulator/portclass/sound_stream.h"
#include "tests/support/bench.h"

namespace test {

// Before a device is plugged in.
void installAdapter(Bench& bench);

// Throws when the device has no started adapter.
sim::SoundCard& soundCardOf(const BenchDevice& device);

class SystemSound {
public:
    explicit SystemSound(BenchDevice& device);

    // Each opens its stream or streams through an intersection, and runs them.
    NTSTATUS play(sim::SoundFormat format, sim::SoundStream::Source source = {});
    NTSTATUS record(sim::SoundFormat format);
    NTSTATUS start(sim::SoundFormat format);
    void close();

    sim::SoundStream& render() { return mRender; }
    sim::SoundStream& capture() { return mCapture; }

    // At the stream's resolution, or the device's if that is lower.
    const sim::PatternTally& captured() const { return mChecker.tally(); }
    void resetStatistics() { mChecker = {}; }

private:
    BenchDevice& mDevice;
    sim::PatternChecker mChecker;
    sim::SoundStream mRender;
    sim::SoundStream mCapture;
};

// How the first channels of what a device played compare with the pattern. A frame with sound on any other is wrong.
sim::PatternTally tallyOf(std::span<const sim::AudioFrame> played, uint32_t channels, uint32_t bits);

}  // namespace test
