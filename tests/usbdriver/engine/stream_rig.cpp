/*
 * Builds a simulated bench with one device and one client, runs a stream between them and turns
 * the pattern tallies of both ends into gtest assertion results. A StreamSetup passes through
 * plugIn(), which stores the settings and plugs the device in, before the client opens the
 * device's path. The checks read counters that the client and the device's converters keep, so
 * what a verdict covers depends on when those were last reset. Running streams are judged by
 * unbroken pattern alone, fresh starts also by where the pattern begins and how much silence
 * precedes it.
 */
#include "tests/usbdriver/engine/stream_rig.h"

#include <sstream>

#include "tests/support/system_sound.h"

namespace test {
namespace {

// Runs inside the constructor's initializer list. Format, mode, signal rate and pattern are all
// set before plug(), so they are in place when the device appears.
BenchDevice& plugIn(Bench& bench, const StreamSetup& setup) {
    if (setup.systemSound) {
        installAdapter(bench);
    }
    bench.storeFormat(setup.format);
    bench.storeParameter("PerformanceMode", setup.mode);
    BenchDevice& device = setup.product ? bench.add(*setup.product, setup.speed) : bench.add(setup.id, setup.speed);
    if (setup.digitalSignal && device.product().has(sim::kDigitalInput)) {
        device.registers().digitalInputRate = setup.format.rate;
    }
    device.audio().sendPattern();
    device.plug();
    return device;
}

}  // namespace

std::string describe(const StreamSetup& setup) {
    const StoredFormat& format = setup.format;
    std::ostringstream text;
    text << sim::toString(setup.product ? setup.product->id : setup.id)
         << (setup.speed == sim::Speed::High ? " high speed, " : " full speed, ") << format.rate << " Hz, in "
         << format.inChannels << " x " << format.inBits << ", out " << format.outChannels << " x " << format.outBits
         << ", mode " << setup.mode;
    // Jitter and seed are not printed, so a test that varies them has to add them to its own
    // message.
    if (setup.machine.processors > 1) {
        text << ", " << setup.machine.processors << " processors";
    }
    return text.str();
}

// Members initialize in the order of their declaration: plugIn() needs the finished bench, and the
// client needs the device's path.
StreamRig::StreamRig(const StreamSetup& setup)
    : bench(setup.machine), device(plugIn(bench, setup)), client(device.path(), setup.wake) {}

void StreamRig::startAndSettle() {
    client.start();
    bench.sleep(kSettlingTime);
}

void StreamRig::measure(sim::Duration duration) {
    client.resetStatistics();
    device.audio().resetStatistics();
    bench.sleep(duration);
}

::testing::AssertionResult StreamRig::wasFlawless() {
    const sim::Converters& audio = device.audio();
    const StreamFormat& format = client.state().format;
    if (audio.shape().rate != format.rate || audio.shape().playbackRate() != format.rate) {
        return ::testing::AssertionFailure() << "the device runs at " << audio.shape().rate << " Hz, and plays at "
                                             << audio.shape().playbackRate() << " Hz";
    }
    // A direction without channels carries no pattern, so it is not judged.
    if (format.inChannels != 0 && !client.captured().flawless()) {
        return ::testing::AssertionFailure() << "captured " << client.captured();
    }
    if (format.outChannels != 0 && !audio.played().flawless()) {
        return ::testing::AssertionFailure() << "played " << audio.played();
    }
    return ::testing::AssertionResult(audio.statistics().clean()) << audio.statistics();
}

::testing::AssertionResult StreamRig::startsWhole(sim::Duration duration, sim::Duration readyAfter) {
    sim::Converters& audio = device.audio();
    // The loop stays in place after the return; nothing here goes back to the device's own
    // pattern.
    audio.loopBack();
    audio.resetStatistics();
    // Attaching and becoming ready are separate steps here, so that readyAfter can pass between
    // them. A caller that repeats this stops the client in between.
    if (const NTSTATUS status = client.attach(); status != STATUS_SUCCESS) {
        return ::testing::AssertionFailure() << "the attach failed with " << std::hex << status;
    }
    bench.sleep(readyAfter);
    client.becomeReady();
    const StreamState& state = client.state();
    const uint32_t told = state.inputLatency + state.outputLatency;
    // Latency is in frames: 960 at 48000 Hz makes 20 ms. The product is taken in 64 bits, as 32
    // would overflow from about 4.3 million frames.
    bench.sleep(std::chrono::milliseconds(uint64_t{told} * 1000 / state.format.rate) + duration);

    const StreamingClient::Start& start = client.lastStart();
    if (!start.firstPlayed) {
        return ::testing::AssertionFailure() << "the client was never woken";
    }
    const sim::PatternTally& tally = start.capture.tally();
    if (!tally.firstPosition) {
        return ::testing::AssertionFailure() << "nothing came back: " << tally;
    }
    // Through the loop, the capture is silent until the echo comes.
    const uint32_t first = *start.firstPlayed % sim::kPatternPeriod;
    // Positions wrap at the pattern's period, which is added first to keep the unsigned difference
    // from going below zero. If the period were 1000, a first frame at 990 and an echo starting at
    // 5 would give 15 lost frames.
    const uint32_t lost = (*tally.firstPosition + sim::kPatternPeriod - first) % sim::kPatternPeriod;
    const uint64_t echo = tally.silenceBeforeFirst;
    if (lost != 0 || echo > told || !tally.wholeFrom(first)) {
        return ::testing::AssertionFailure()
               << lost << " frames lost from the first, whose echo came after " << echo << " frames, with " << told
               << " told; captured " << tally << "; played " << audio.played();
    }
    return ::testing::AssertionResult(audio.statistics().clean()) << audio.statistics();
}

::testing::AssertionResult StreamRig::startsFlawless(sim::Duration duration) {
    sim::Converters& audio = device.audio();
    // Resetting before the start keeps the opening silence and first frames in the tallies.
    audio.resetStatistics();
    client.resetStatistics();
    client.start();
    bench.sleep(duration);

    const StreamState& state = client.state();
    const StreamFormat& format = state.format;
    const StreamingClient::Start& start = client.lastStart();
    if (!start.firstPlayed) {
        return ::testing::AssertionFailure() << "the client was never woken";
    }
    const sim::PatternTally& captured = client.captured();
    // The capture may begin anywhere in the device's pattern, so it is checked from the position
    // where it was first seen. Playback must begin at exactly the client's first frame.
    const bool capturedWhole = captured.firstPosition && captured.silenceBeforeFirst <= state.inputLatency &&
                               captured.wholeFrom(*captured.firstPosition);
    if (format.inChannels != 0 && !capturedWhole) {
        return ::testing::AssertionFailure()
               << "captured " << captured << ", with an input latency of " << state.inputLatency;
    }
    if (format.outChannels != 0 && !audio.played().wholeFrom(*start.firstPlayed % sim::kPatternPeriod)) {
        return ::testing::AssertionFailure() << "played " << audio.played() << ", from " << *start.firstPlayed;
    }
    return ::testing::AssertionResult(audio.statistics().clean()) << audio.statistics();
}

::testing::AssertionResult StreamRig::staysFlawless(sim::Duration duration) {
    // Starts nothing itself: the stream must already be running, and settled.
    measure(duration);
    return wasFlawless();
}

}  // namespace test
