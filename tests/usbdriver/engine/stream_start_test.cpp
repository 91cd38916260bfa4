// A host judges a stream from the first frame that it plays: what it records is placed against what it played by the
// latency that it is told, so a start that loses its first frames, or brings them back later than that, spoils the
// take. The device's outputs are wired to its inputs, and the client is its host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "tests/support/system_sound.h"
#include "tests/usbdriver/engine/stream_rig.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Speed;

struct Product {
    sim::UsbId id;
    Speed speed = Speed::High;
    // Completions and DPCs run on so many processors, and now and then land in the middle of a pass, which comes late.
    uint32_t processors = 1;
    sim::Duration jitter = {};
};

// Each family, with the products whose starts have gone wrong in their own ways. A bulk device takes its blocks just
// before it plays them, so a late pass costs it playback where the others have some to spare.
const Product kProducts[] = {
    {sim::kClassDuplex},
    {sim::kClassDuplex, Speed::Full},
    {{0x0926, 0x0202}},
    {{0x0644, 0x800E}},
    {{0x0644, 0x8017}},
    {{0x0562, 0x03EB}},
    {sim::kAnyBulkProduct},
    {{0x0A4A, 0xD064}},
    {sim::kAnyBulkProduct, Speed::High, 3, 50us},
    {{0x0A4A, 0xD064}, Speed::High, 2, 50us},
};

std::string nameOf(const ::testing::TestParamInfo<Product>& info) {
    const Product& product = info.param;
    char name[32];
    std::snprintf(name, sizeof name, "%04X_%04X_%s", product.id.vendor, product.id.product,
                  product.speed == Speed::High ? "high" : "full");
    return product.processors > 1 ? name + ("_" + std::to_string(product.processors) + "_processors") : name;
}

StreamSetup setupOf(const Product& product, const StoredFormat& format, uint32_t mode) {
    StreamSetup setup{product.id, product.speed, format, mode};
    setup.digitalSignal = true;
    setup.machine.processors = product.processors;
    setup.machine.jitter = product.jitter;
    return setup;
}

// The widest format at each rate that the product offers both ways.
std::vector<StoredFormat> formatsOf(const Product& product) {
    const sim::Formats offered = sim::findProduct(product.id)->formatsAt(product.speed);
    std::set<uint32_t> rates;
    for (const sim::Format& format : offered.capture) {
        rates.insert(format.rates.begin(), format.rates.end());
    }
    const auto widest = [](const std::vector<sim::Format>& formats, uint32_t rate) {
        const sim::Format* widest = nullptr;
        for (const sim::Format& format : formats) {
            if (format.offers(rate) && (widest == nullptr || format.bits >= widest->bits)) {
                widest = &format;
            }
        }
        return widest;
    };
    std::vector<StoredFormat> formats;
    for (const uint32_t rate : rates) {
        const sim::Format* in = widest(offered.capture, rate);
        const sim::Format* out = widest(offered.playback, rate);
        if (out != nullptr) {
            formats.push_back({rate, in->channels, std::min(in->bits, 24U), out->channels, std::min(out->bits, 24U)});
        }
    }
    return formats;
}

// The ASIO driver takes so long between its attach and the moment its thread is ready. Other clients are ready at once.
constexpr sim::Duration kAsioSettlingTime = 210ms;
constexpr sim::Duration kReadyTimes[] = {{}, kAsioSettlingTime};

class WholeStart : public ::testing::TestWithParam<Product> {};

TEST_P(WholeStart, EveryModeAtEveryRateIsWholeFromTheFirstFrame) {
    const Product& product = GetParam();
    for (const StoredFormat& format : formatsOf(product)) {
        for (uint32_t mode = 1; mode <= kPerformanceModeCount; ++mode) {
            for (const sim::Duration readyAfter : kReadyTimes) {
                const StreamSetup setup = setupOf(product, format, mode);
                StreamRig rig(setup);
                EXPECT_TRUE(rig.startsWhole(100ms, readyAfter))
                    << describe(setup) << ", ready after "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(readyAfter).count() << " ms";
            }
        }
    }
}

// A host that stops and starts again finds the stream running, and joins it. It pauses for longer than its latency, so
// that the echo of what it played before has died away.
TEST_P(WholeStart, StopAndStartOnAnOpenStreamIsWholeEachTime) {
    const Product& product = GetParam();
    const std::vector<StoredFormat> formats = formatsOf(product);
    const auto at48k = std::ranges::find(formats, 48000U, &StoredFormat::rate);
    ASSERT_NE(at48k, formats.end());
    const StreamSetup setup = setupOf(product, *at48k, kDefaultPerformanceMode);
    StreamRig rig(setup);
    for (int start = 0; start < 20; ++start) {
        ASSERT_TRUE(rig.startsWhole(30ms, kAsioSettlingTime)) << describe(setup) << ", start " << start;
        rig.client.stop();
        rig.bench.sleep(start % 2 == 0 ? 100ms : 500ms);
    }
}

// Many hosts stop in their own way: once the user has asked, their callback writes two more periods of silence, and
// then they stop and at once start again. In the fastest mode the stream that they leave behind has not yet settled
// when they come back, however soon that is.
TEST_P(WholeStart, RestartsInTheFastestModeAreWholeWhateverThePauseBetweenStopAndStart) {
    const Product& product = GetParam();
    const std::vector<StoredFormat> formats = formatsOf(product);
    const auto at48k = std::ranges::find(formats, 48000U, &StoredFormat::rate);
    ASSERT_NE(at48k, formats.end());
    for (const uint64_t seed : {1U, 2U}) {
        StreamSetup setup = setupOf(product, *at48k, 1);
        setup.machine.seed = seed;
        StreamRig rig(setup);
        bool silent = false;
        rig.client.play(
            [&](uint64_t frame, uint32_t channel) { return silent ? 0 : sim::patternSample(frame, channel); });
        for (int start = 0; start < 50; ++start) {
            ASSERT_TRUE(rig.startsWhole(30ms, kAsioSettlingTime))
                << describe(setup) << ", start " << start << ", seed " << seed;
            silent = true;
            const size_t switches = rig.client.switches();
            ASSERT_TRUE(rig.bench.machine().sleepUntil([&] { return rig.client.switches() >= switches + 2; }, 1s));
            rig.client.stop();
            silent = false;
            rig.bench.sleep(std::chrono::milliseconds(start * 2));
        }
    }
}

// A client that joins a stream that others play already is heard from its first frame, at the latency that it is told,
// however far ahead of the capture the others write: the system's sound, or a host in a slower mode. The others play
// silence, so that the echo is the new client's alone.
class JoiningStart : public ::testing::TestWithParam<Product> {};

TEST_P(JoiningStart, EachModeBesideTheSystemsSoundAndBesideAHostInEachSlowerMode) {
    constexpr uint32_t kSystemSound = 0;
    const Product& product = GetParam();
    const std::vector<StoredFormat> formats = formatsOf(product);
    const auto at48k = std::ranges::find(formats, 48000U, &StoredFormat::rate);
    ASSERT_NE(at48k, formats.end());
    // Where completions run side by side, which processor is late differs from seed to seed.
    const std::vector<uint64_t> seeds =
        product.processors > 1 ? std::vector<uint64_t>{1, 2} : std::vector{sim::MachineOptions{}.seed};
    for (const uint64_t seed : seeds) {
        for (uint32_t mode = 1; mode <= kPerformanceModeCount; ++mode) {
            for (uint32_t otherMode = kSystemSound; otherMode <= kPerformanceModeCount; ++otherMode) {
                if (otherMode != kSystemSound && otherMode <= mode) {
                    continue;
                }
                StreamSetup setup = setupOf(product, *at48k, otherMode == kSystemSound ? mode : otherMode);
                setup.digitalSignal = false;
                setup.systemSound = true;
                setup.machine.seed = seed;
                StreamRig rig(setup);
                rig.device.audio().loopBack();
                std::optional<SystemSound> sound;
                std::optional<StreamingClient> host;
                if (otherMode == kSystemSound) {
                    sound.emplace(rig.device);
                    const NTSTATUS status = sound->play({.rate = at48k->rate, .channels = 2, .bits = 24},
                                                        [](uint64_t, uint32_t) { return 0; });
                    ASSERT_EQ(status, STATUS_SUCCESS);
                } else {
                    host.emplace(rig.device.path());
                    host->playConstant(0);
                    host->start();
                    rig.client.device().setPerformanceMode(mode);
                }
                rig.bench.sleep(500ms);
                // Its period is longer than the new mode's, and so is the lead at which it writes.
                ASSERT_TRUE(!host || host->switches() != 0)
                    << describe(setup) << ": the host in mode " << otherMode << " was never woken";
                for (const sim::Duration readyAfter : kReadyTimes) {
                    EXPECT_TRUE(rig.startsWhole(100ms, readyAfter))
                        << describe(setup) << ", joining in mode " << mode << " beside "
                        << (host ? "a host in mode " + std::to_string(otherMode) : "the system's sound")
                        << ", ready after " << std::chrono::duration_cast<std::chrono::milliseconds>(readyAfter).count()
                        << " ms, seed " << setup.machine.seed;
                    rig.client.stop();
                    rig.bench.sleep(500ms);
                }
            }
        }
    }
}

// A device that sends no input for a while loses it, and the output, which went on, is left further ahead of the
// capture than a client that joins can be heard at. That client must not wait for a place that never comes: it hears
// that its stream broke, and its next start is whole. The system's sound, which joins after the loss too, comes back by
// itself.
TEST(JoiningLate, AfterTheInputHasLostTimeTheClientHearsThatItsStreamBrokeAndStartsWholeAgain) {
    for (const sim::UsbId id : {sim::kAnyIsocProduct, sim::kAnyBulkProduct}) {
        const std::vector<StoredFormat> formats = formatsOf({id});
        const auto at48k = std::ranges::find(formats, 48000U, &StoredFormat::rate);
        ASSERT_NE(at48k, formats.end());
        for (const bool besideSystemSound : {false, true}) {
            StreamSetup setup{id, Speed::High, *at48k};
            setup.systemSound = besideSystemSound;
            StreamRig rig(setup);
            const std::string what = describe(setup) + (besideSystemSound ? ", beside the system's sound" : "");
            rig.startAndSettle();
            rig.client.stop();
            // The endpoint holds its input for a few milliseconds only.
            rig.device.faults().failPackets(sim::kCaptureEndpoint, sim::Handshake::Nak, 200);
            rig.bench.sleep(300ms);

            std::optional<SystemSound> sound;
            if (besideSystemSound) {
                sound.emplace(rig.device);
                // Silence, so that the client's echo is its own.
                const sim::SoundFormat format = {.rate = at48k->rate, .channels = 2, .bits = 24};
                ASSERT_EQ(sound->play(format, [](uint64_t, uint32_t) { return 0; }), STATUS_SUCCESS) << what;
                ASSERT_EQ(sound->record(format), STATUS_SUCCESS) << what;
            }
            rig.notifications();
            rig.client.resetStatistics();
            rig.client.start();
            bool told = false;
            const bool answered = rig.bench.machine().sleepUntil(
                [&] {
                    told = told || (rig.notifications() & STC_STREAM_BROKEN) != 0;
                    return told || rig.client.switches() > 2;
                },
                1s, 10ms);
            ASSERT_TRUE(answered) << what << ": the client was neither served nor told";
            if (sound) {
                // The adapter resumes by itself. The device sends its own pattern until its outputs are wired to its
                // inputs, and what it has captured by then must not reach the client.
                rig.bench.sleep(300ms);
                sound->resetStatistics();
                rig.bench.sleep(200ms);
                const sim::PatternTally& captured = sound->captured();
                EXPECT_TRUE(captured.goodFrames != 0 && captured.flawless())
                    << what << ": the system's sound captured " << captured;
                rig.device.audio().loopBack();
                rig.bench.sleep(50ms);
            }
            if (told) {
                rig.client.stop();
                EXPECT_TRUE(rig.startsWhole()) << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, WholeStart, ::testing::ValuesIn(kProducts), nameOf);

const Product kJoiningProducts[] = {
    {sim::kClassDuplex},
    {sim::kAnyIsocProduct},
    {sim::kAnyBulkProduct},
    {sim::kAnyBulkProduct, Speed::High, 3, 50us},
    {{0x0A4A, 0xD064}, Speed::High, 3, 50us},
};
INSTANTIATE_TEST_SUITE_P(, JoiningStart, ::testing::ValuesIn(kJoiningProducts), nameOf);

}  // namespace
}  // namespace test
