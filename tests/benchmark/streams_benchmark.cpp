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

// What the driver moved in the last second that was played.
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

// A stream that has settled, with its clients.
class StreamRun {
public:
    StreamRun(const Stream& stream, size_t clientCount) : mStream(stream), mDevice(plugged(mBench, stream)) {
        while (mClients.size() < clientCount) {
            mClients.emplace_back(mDevice.path()).start();
        }
        mBench.sleep(250ms);
    }

    // Plays one more second, and answers the driver's time in it.
    std::chrono::duration<double> playSecond() {
        mDevice.audio().resetStatistics();
        mBench.machine().realTimeRecord() = {};
        mBench.machine().startDriverStopwatch();
        mBench.sleep(1s);
        return mBench.machine().driverTime();
    }

    bool held() const {
        return mDevice.audio().shape().out.channels == mStream.format.outChannels &&
               mDevice.audio().played().silentFrames == 0 && mDevice.audio().statistics().clean();
    }

    // What the driver moved in the last second.
    Second moved() {
        const sim::StreamStatistics& statistics = mDevice.audio().statistics();
        const size_t passes = mBench.machine().realTimeRecord().passes;
        return {passes,
                piecesOf(statistics.framesCaptured, statistics.piecesCaptured, mStream.format.inChannels, passes,
                         Pieces::Ring::Destination),
                piecesOf(statistics.framesPlayed, statistics.piecesPlayed, mStream.format.outChannels, passes,
                         Pieces::Ring::Source)};
    }

private:
    static BenchDevice& plugged(Bench& bench, const Stream& stream) {
        bench.storeFormat(stream.format);
        return bench.plug(stream.id);
    }

    const Stream& mStream;
    Bench mBench;
    BenchDevice& mDevice;
    std::list<StreamingClient> mClients;
};

Measurement secondOf(const Stream& stream, size_t clientCount, const std::shared_ptr<Second>& second = nullptr) {
    const auto run = [=](benchmark::State& state) {
        StreamRun streamRun(stream, clientCount);
        for ([[maybe_unused]] auto iteration : state) {
            state.SetIterationTime(streamRun.playSecond().count());
        }
        if (!streamRun.held()) {
            state.SkipWithError("the stream did not hold");
        }
        if (second) {
            *second = streamRun.moved();
        }
    };
    return {stream.name + " x " + std::to_string(clientCount), run, true};
}

// What the stream moves in a second, from its measurement if that has run, or else from a second played for it.
std::vector<Pieces> piecesMovedBy(const Stream& stream, Second& second) {
    if (second.passes == 0) {
        StreamRun streamRun(stream, 1);
        streamRun.playSecond();
        second = streamRun.moved();
    }
    return {second.in, second.out};
}

}  // namespace

void addStreamFigures() {
    const Stream kStreams[] = {
        {"bulk 32+32 48k", {0x0A4A, 0xD064}, {48000, 32, 24, 32, 24}},
        {"isochronous 8+8 96k", sim::kClassDuplex, {96000, 8, 24, 8, 24}},
    };
    for (const Stream& stream : kStreams) {
        // The measurement tells its copy what it moved.
        auto second = std::make_shared<Second>();
        const Measurement one = secondOf(stream, 1, second);
        const auto frames = static_cast<double>(stream.format.rate);
        addFigure(stream.name, one,
                  {.yardsticks = copiesOf("the passes of " + stream.name,
                                          [stream, second] { return piecesMovedBy(stream, *second); }),
                   .limit = kLimit,
                   .frames = frames});
        addFigure(stream.name + ", 8 clients against 1", secondOf(stream, kManyClients),
                  {.yardsticks = {one}, .limit = kManyClients, .frames = frames});
    }
}

}  // namespace test
