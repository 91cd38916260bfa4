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
