// Usage: benchmarks TABLE.tsv [Google Benchmark's options]
#include "tests/benchmark/figures.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace test {
namespace {

struct Figure {
    std::string name;
    std::string work;
    std::string yardstick;
    double limit;
};

std::vector<Figure> figures;
std::map<std::string, double> bestTimes;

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
    auto* entry = benchmark::RegisterBenchmark(measurement.name.c_str(), measurement.run)->Repetitions(9);
    if (measurement.timesItself) {
        entry->UseManualTime()->Iterations(1);
    } else {
        entry->MinTime(0.01);
    }
}

bool report(const char* tablePath) {
    std::ofstream table(tablePath);
    bool withinLimits = true;
    for (const Figure& figure : figures) {
        const double value = bestTimes[figure.work] / bestTimes[figure.yardstick];
        const bool good = value > 0 && value <= figure.limit;
        withinLimits &= good;
        table << figure.name << '\t' << value << '\t' << figure.limit << '\n';
        std::printf("%-44s %6.1f  (limit %g)%s\n", figure.name.c_str(), value, figure.limit, good ? "" : "  FAILED");
    }
    return withinLimits && table.flush();
}

}  // namespace

Measurement memcpyOf(size_t bytes) {
    return {"memcpy of " + std::to_string(bytes), [bytes](benchmark::State& state) {
                const std::vector<char> source(bytes, 1);
                std::vector<char> destination(bytes);
                for ([[maybe_unused]] auto iteration : state) {
                    std::memcpy(destination.data(), source.data(), bytes);
                    benchmark::DoNotOptimize(destination.data());
                    benchmark::ClobberMemory();
                }
            }};
}

void addFigure(const std::string& name, const Measurement& work, const Measurement& yardstick, double limit) {
    schedule(work);
    schedule(yardstick);
    figures.push_back({name, work.name, yardstick.name, limit});
}

}  // namespace test

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fputs("usage: benchmarks TABLE.tsv\n", stderr);
        return 2;
    }
    test::addCoderFigures();
    test::addStreamFigures();
    test::BestTimeKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    return test::report(argv[1]) ? 0 : 1;
}
