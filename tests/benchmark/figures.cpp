// Usage: benchmarks TABLE.tsv [--brief] [Google Benchmark's options]
//
// A brief run repeats each measurement less, and fails only on a crash, on a stream that did not hold and on work that
// is faster than its yardstick can be; a shared machine is too noisy for the limits.
#include "tests/benchmark/figures.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>

#include "tests/benchmark/vector_copy.h"

namespace test {
namespace {

constexpr int kRepetitions = 9;
constexpr int kBriefRepetitions = 3;
constexpr double kMinimumSeconds = 0.01;

struct Figure {
    std::string name;
    std::string work;
    std::vector<std::string> yardsticks;
    double limit;
    double floor;
    double frames;
};

// The copy's memory starts on a cache line, as its best case.
template <typename T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};

    CacheLineAllocator() = default;
    template <typename Other>
    explicit CacheLineAllocator(const CacheLineAllocator<Other>& /*other*/) {}

    T* allocate(size_t count) { return static_cast<T*>(operator new(count * sizeof(T), kAlignment)); }
    void deallocate(T* block, size_t /*count*/) { operator delete(block, kAlignment); }
    bool operator==(const CacheLineAllocator&) const = default;
};

using CopyBuffer = std::vector<uint8_t, CacheLineAllocator<uint8_t>>;

std::vector<Figure> figures;
std::map<std::string, double> bestTimes;
bool isBrief = false;

// Whatever else the machine does can only add time, so the best repetition is the truest.
class BestTimeKeeper : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& /*context*/) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                double& best = bestTimes[run.run_name.function_name];
                best = best == 0 ? run.GetAdjustedRealTime() : std::min(best, run.GetAdjustedRealTime());
            }
        }
    }
};

void schedule(const Measurement& measurement) {
    if (!bestTimes.try_emplace(measurement.name).second) {
        return;
    }
    auto* entry = benchmark::RegisterBenchmark(measurement.name.c_str(), measurement.run)->Unit(benchmark::kNanosecond);
    // The short measurements cost little, and a brief run needs their best as much as a long one.
    if (measurement.timesItself) {
        entry->UseManualTime()->Iterations(1)->Repetitions(isBrief ? kBriefRepetitions : kRepetitions);
    } else {
        entry->MinTime(kMinimumSeconds)->Repetitions(kRepetitions);
    }
}

// Google Benchmark takes its settings only from a command line, which it may be given more than once.
void interleaveRepetitions() {
    std::string program = "benchmarks";
    std::string setting = "--benchmark_enable_random_interleaving=true";
    std::array<char*, 2> arguments = {program.data(), setting.data()};
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
}

// A missing time is that of a measurement that failed.
double bestOf(const std::vector<std::string>& names) {
    double best = 0;
    for (const std::string& name : names) {
        const double time = bestTimes[name];
        best = best == 0 || (time != 0 && time < best) ? time : best;
    }
    return best;
}

bool report(const char* tablePath) {
    std::ofstream table(tablePath);
    bool good = true;
    for (const Figure& figure : figures) {
        const double work = bestTimes[figure.work];
        const double yardstick = bestOf(figure.yardsticks);
        const double value = work > 0 && yardstick > 0 ? work / yardstick : 0;
        const bool held = value > 0;
        const bool withinLimit = value <= figure.limit;
        const bool plausible = value >= figure.floor;
        good &= held && plausible && (isBrief || withinLimit);
        table << figure.name << '\t' << value << '\t' << figure.limit << '\n';

        std::string perFrame;
        if (held && figure.frames > 0) {
            // The times are in nanoseconds.
            perFrame = std::to_string(work / figure.frames);
            perFrame = perFrame.substr(0, perFrame.find('.') + 2) + " ns a frame";
        }
        const char* verdict = !held          ? "  FAILED: no time"
                              : !plausible   ? "  FAILED: faster than a copy"
                              : !withinLimit ? (isBrief ? "  above the limit" : "  FAILED")
                                             : "";
        std::printf("%-44s %6.2f %20s  (limit %g)%s\n", figure.name.c_str(), value, perFrame.c_str(), figure.limit,
                    verdict);
    }
    return good && table.flush();
}

}  // namespace

namespace {

// One side of a copy: a buffer that its pieces walk one after the other, starting over where the next would not fit.
class Walk {
public:
    Walk(size_t bytes, size_t pieceBytes) : mBuffer(std::max(bytes, pieceBytes), 1), mPieceBytes(pieceBytes) {}

    uint8_t* next() {
        uint8_t* const place = &mBuffer[mOffset];
        mOffset += mPieceBytes;
        mOffset = mOffset + mPieceBytes > mBuffer.size() ? 0 : mOffset;
        return place;
    }
    const uint8_t* data() const { return mBuffer.data(); }

private:
    CopyBuffer mBuffer;
    size_t mPieceBytes;
    size_t mOffset = 0;
};

// One kind of pieces and the memory that they are copied between.
struct PieceCopy {
    explicit PieceCopy(const Pieces& kind)
        : pieces(kind),
          source(sideBytes(kind, Pieces::Ring::Source), kind.bytes),
          destination(sideBytes(kind, Pieces::Ring::Destination), kind.bytes) {}

    static size_t sideBytes(const Pieces& kind, Pieces::Ring side) {
        return kind.ring == side ? kind.ringBytes : kind.bytes * kind.inRound;
    }

    Pieces pieces;
    Walk source;
    Walk destination;
};

}  // namespace

std::vector<Measurement> copiesOf(const std::string& what, std::function<std::vector<Pieces>()> pieces) {
    std::vector<Measurement> copies;
    for (const VectorCopy& vectorCopy : vectorCopies()) {
        const CopyFunction copy = vectorCopy.copy;
        const auto run = [copy, pieces](benchmark::State& state) {
            std::vector<PieceCopy> kinds;
            for (const Pieces& kind : pieces()) {
                if (kind.count != 0 && kind.bytes != 0) {
                    kinds.emplace_back(kind);
                }
            }
            // Called through a pointer that the compiler cannot see through, as the driver calls a coder.
            CopyFunction volatile call = copy;
            for ([[maybe_unused]] auto iteration : state) {
                for (PieceCopy& kind : kinds) {
                    for (size_t piece = 0; piece < kind.pieces.count; ++piece) {
                        uint8_t* const to = kind.destination.next();
                        call(to, kind.source.next(), kind.pieces.bytes);
                    }
                    benchmark::DoNotOptimize(kind.destination.data());
                }
                benchmark::ClobberMemory();
            }
        };
        copies.push_back({"copy of " + what + " with " + vectorCopy.name, run});
    }
    return copies;
}

void addFigure(const std::string& name, const Measurement& work, const FigureTerms& terms) {
    schedule(work);
    std::vector<std::string> yardsticks;
    for (const Measurement& yardstick : terms.yardsticks) {
        schedule(yardstick);
        yardsticks.push_back(yardstick.name);
    }
    figures.push_back({name, work.name, yardsticks, terms.limit, terms.floor, terms.frames});
}

}  // namespace test

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    test::isBrief = argc == 3 && std::string_view(argv[2]) == "--brief";
    if (argc != 2 && !test::isBrief) {
        std::fputs("usage: benchmarks TABLE.tsv [--brief]\n", stderr);
        return 2;
    }
    // The measurements take their turns at random, so that a spell of other work on the machine cannot slow every
    // repetition of one of them.
    test::interleaveRepetitions();
    test::addCoderFigures();
    test::addStreamFigures();
    test::BestTimeKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    return test::report(argv[1]) ? 0 : 1;
}
