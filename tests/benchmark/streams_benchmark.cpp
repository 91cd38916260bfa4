// The USB driver's own time for a second of audio, against a copy of that second's samples: for each of its passes, the
// samples that it moved, in the packets or blocks that it moved them in, into the capture ring and out of a playback
// ring.
#include <chrono>
#include <list>
#include <memory>

#include "shared/audio_sm.h"
#include "tests/benchmark/figures.h"
#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace test {
namespace {

using namespace std::chrono_literals;

constexpr double kLimit = 10;
constexpr size_t kManyClients = 8;

struct Stream {
    std::string name;
    sim::UsbId id;
    StoredFormat format;
};

// What the driver moved in the second that was measured last.
struct Second {
    size_t passes = 0;
    Pieces in;
    Pieces out;
};

// The samples travel as 32-bit words between the driver and its clients. The bus's side of a pass keeps to one pass's
// pieces, which can only make the copy faster; the clients' side is a ring as large as the driver's.
Pieces piecesOf(uint64_t frames, uint64_t pieces, uint32_t channels, size_t passes, Pieces::Ring ring) {
    if (pieces == 0 || passes == 0) {
        return {};
    }
    const RingGeometry layout(channels);
    return {.bytes = static_cast<size_t>(frames * channels * sizeof(int32_t) / pieces),
            .count = static_cast<size_t>(pieces),
            .inRound = static_cast<size_t>((pieces + passes - 1) / passes),
            .ring = ring,
            .ringBytes = size_t{layout.maxFrames()} * layout.channels() * sizeof(int32_t)};
}

Measurement secondOf(const Stream& stream, size_t clientCount, const std::shared_ptr<Second>& second = nullptr) {
    const auto run = [=](benchmark::State& state) {
        Bench bench;
        bench.storeFormat(stream.format);
        BenchDevice& device = bench.plug(stream.id);
        std::list<StreamingClient> clients;
        while (clients.size() < clientCount) {
            clients.emplace_back(device.path()).start();
        }
        bench.sleep(250ms);

        for ([[maybe_unused]] auto iteration : state) {
            device.audio().resetStatistics();
            bench.machine().realTimeRecord() = {};
            bench.machine().startDriverStopwatch();
            bench.sleep(1s);
            state.SetIterationTime(std::chrono::duration<double>(bench.machine().driverTime()).count());
        }
        const sim::StreamStatistics& statistics = device.audio().statistics();
        if (device.audio().shape().out.channels != stream.format.outChannels ||
            device.audio().played().silentFrames != 0 || !statistics.clean()) {
            state.SkipWithError("the stream did not hold");
        }
        if (second) {
            const size_t passes = bench.machine().realTimeRecord().passes;
            *second = {passes,
                       piecesOf(statistics.framesCaptured, statistics.piecesCaptured, stream.format.inChannels, passes,
                                Pieces::Ring::Destination),
                       piecesOf(statistics.framesPlayed, statistics.piecesPlayed, stream.format.outChannels, passes,
                                Pieces::Ring::Source)};
        }
    };
    return {stream.name + " x " + std::to_string(clientCount), run, true};
}

}  // namespace

void addStreamFigures() {
    const Stream kStreams[] = {
        {"bulk 32+32 48k", {0x0A4A, 0xD064}, {48000, 32, 24, 32, 24}},
        {"isochronous 8+8 96k", sim::kClassDuplex, {96000, 8, 24, 8, 24}},
    };
    for (const Stream& stream : kStreams) {
        // The stream is measured first, and tells its copy what it moved.
        auto second = std::make_shared<Second>();
        const Measurement one = secondOf(stream, 1, second);
        const auto frames = static_cast<double>(stream.format.rate);
        addFigure(stream.name, one,
                  {.yardsticks = copiesOf("the passes of " + stream.name,
                                          [second] { return std::vector<Pieces>{second->in, second->out}; }),
                   .limit = kLimit,
                   .frames = frames});
        addFigure(stream.name + ", 8 clients against 1", secondOf(stream, kManyClients),
                  {.yardsticks = {one}, .limit = kManyClients, .frames = frames});
    }
}

}  // namespace test
