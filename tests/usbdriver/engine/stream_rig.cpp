#include "tests/usbdriver/engine/stream_rig.h"

#include <sstream>

namespace test {
namespace {

BenchDevice& plugIn(Bench& bench, const StreamSetup& setup) {
    bench.storeFormat(setup.format);
    bench.storeParameter("PerformanceMode", setup.mode);
    BenchDevice& device = bench.plug(setup.id, setup.speed);
    device.audio().sendPattern();
    return device;
}

}  // namespace

std::string describe(const StreamSetup& setup) {
    const StoredFormat& format = setup.format;
    std::ostringstream text;
    text << sim::toString(setup.id) << (setup.speed == sim::Speed::High ? " high speed, " : " full speed, ")
         << format.rate << " Hz, in " << format.inChannels << " x " << format.inBits << ", out " << format.outChannels
         << " x " << format.outBits << ", mode " << setup.mode;
    return text.str();
}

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
    if (format.inChannels != 0 && !client.captured().flawless()) {
        return ::testing::AssertionFailure() << "captured " << client.captured();
    }
    if (format.outChannels != 0 && !audio.played().flawless()) {
        return ::testing::AssertionFailure() << "played " << audio.played();
    }
    return ::testing::AssertionResult(audio.statistics().clean()) << audio.statistics();
}

::testing::AssertionResult StreamRig::staysFlawless(sim::Duration duration) {
    measure(duration);
    return wasFlawless();
}

}  // namespace test
