// The USB driver's own time for a second of audio, against one memcpy of that second's samples.
#include <chrono>
#include <list>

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

Measurement secondOf(const Stream& stream, size_t clientCount) {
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
            bench.machine().startDriverStopwatch();
            bench.sleep(1s);
            state.SetIterationTime(std::chrono::duration<double>(bench.machine().driverTime()).count());
        }
        if (device.audio().shape().out.channels != stream.format.outChannels ||
            device.audio().played().silentFrames != 0 || !device.audio().statistics().clean()) {
            state.SkipWithError("the stream did not hold");
        }
    };
    return {stream.name + " x " + std::to_string(clientCount), run, true};
}

Measurement copyOfASecond(const StoredFormat& format) {
    return memcpyOf(size_t{format.rate} * (format.inChannels + format.outChannels) * sizeof(int32_t));
}

}  // namespace

void addStreamFigures() {
    const Stream kStreams[] = {
        {"bulk 32+32 48k", {0x0A4A, 0xD064}, {48000, 32, 24, 32, 24}},
        {"isochronous 8+8 96k", sim::kClassDuplex, {96000, 8, 24, 8, 24}},
    };
    for (const Stream& stream : kStreams) {
        addFigure(stream.name, secondOf(stream, 1), copyOfASecond(stream.format), kLimit);
        addFigure(stream.name + ", 8 clients against 1", secondOf(stream, kManyClients), secondOf(stream, 1),
                  kManyClients);
    }
}

}  // namespace test
