/*
 * Plays and records through the sound card that the system has made for a device, and checks the
 * sound against the simulator's pattern. A SystemSound needs a device that already has its card,
 * which in turn needs the adapter driver from installAdapter().
 */
#include "tests/support/system_sound.h"

#include <algorithm>
#include <stdexcept>

namespace test {

void installAdapter(Bench& bench) {
    sim::Drivers& drivers = bench.machine().drivers();
    // The package is installed only if no service answers to its hardware IDs yet, so several
    // devices on one machine can each ask for it.
    if (drivers.serviceFor(sim::adapterPackage().hardwareIds, "").empty()) {
        drivers.install(sim::adapterPackage());
    }
}

sim::SoundCard& soundCardOf(const BenchDevice& device) {
    sim::SoundCard* card = sim::SoundCard::below(device.node());
    if (card == nullptr) {
        constexpr size_t kLines = 20;
        throw std::runtime_error("the device has no sound card\n" + sim::machine().debugLog().tail(kLines));
    }
    return *card;
}

SystemSound::SystemSound(BenchDevice& device)
    : mDevice(device),
      mRender(soundCardOf(device), sim::SoundStream::Render),
      mCapture(soundCardOf(device), sim::SoundStream::Capture) {}

NTSTATUS SystemSound::play(sim::SoundFormat format, sim::SoundStream::Source source) {
    if (!source) {
        source = [](uint64_t frame, uint32_t channel) { return sim::patternSample(frame, channel); };
    }
    // The source is attached only to a stream that has opened; a refusal goes back to the caller
    // as a status.
    const NTSTATUS status = mRender.open(format);
    if (NT_SUCCESS(status)) {
        mRender.play(std::move(source));
    }
    return status;
}

NTSTATUS SystemSound::record(sim::SoundFormat format) {
    const NTSTATUS status = mCapture.open(format);
    if (NT_SUCCESS(status)) {
        mCapture.record([this, bits = format.bits](std::span<const int32_t> frame) {
            // The resolution is read anew for each frame, so a change of the device's format is
            // followed. A 24-bit recording from a 16-bit input is checked at 16 bits; an input
            // that reports 0 leaves it at 24.
            const uint32_t deviceBits = mDevice.audio().shape().in.bits;
            mChecker.check(frame, deviceBits != 0 ? std::min(bits, deviceBits) : bits);
        });
    }
    return status;
}

NTSTATUS SystemSound::start(sim::SoundFormat format) {
    const NTSTATUS status = play(format);
    return NT_SUCCESS(status) ? record(format) : status;
}

void SystemSound::close() {
    mRender.close();
    mCapture.close();
}

sim::PatternTally tallyOf(std::span<const sim::AudioFrame> played, uint32_t channels, uint32_t bits) {
    sim::PatternChecker checker;
    uint64_t straySound = 0;
    for (const std::span<const int32_t> frame : played) {
        checker.check(frame.first(channels), bits);
        // Channels beyond the checked ones must be silent. A frame adds one here however many of
        // them sound. The caller must not ask for more channels than a frame has.
        straySound += std::ranges::any_of(frame.subspan(channels), [](int32_t sample) { return sample != 0; }) ? 1 : 0;
    }
    sim::PatternTally tally = checker.tally();
    tally.wrongFrames += straySound;
    return tally;
}

}  // namespace test
