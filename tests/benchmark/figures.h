// A figure is the time of some work as a multiple of the time of a yardstick, both measured in the same run, so that it
// means the same on a fast machine and a slow one. The yardstick is the fastest copy that the machine makes of the
// work's own samples, in the pieces that the work moves them in.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test {

struct Measurement {
    std::string name;  // Measurements of one name are made once.
    std::function<void(benchmark::State&)> run;
    bool timesItself = false;  // Calls SetIterationTime, and is too slow to be repeated often.
};

// Pieces of one size, copied one call to a piece. They lie one after the other, and after `inRound` of them the next
// round starts over at the first, as work does that reuses a buffer. One side may instead walk `ringBytes`, wrapping
// where the next piece would not fit: a ring as large as the driver's, which is not in the cache that a few kilobytes
// copied again and again stay in, or the smaller buffer of a coder that widens or narrows its samples.
struct Pieces {
    enum class Ring : uint8_t { None, Destination, Source };

    size_t bytes = 0;
    size_t count = 0;
    size_t inRound = 0;
    Ring ring = Ring::None;
    size_t ringBytes = 0;
};

// One measurement for each of the processor's vector copies. The pieces are asked for each time the copy runs, before
// it is timed, so that they may come from work measured before it, or from work done then for the purpose.
std::vector<Measurement> copiesOf(const std::string& what, std::function<std::vector<Pieces>()> pieces);

struct FigureTerms {
    // The fastest of them counts.
    std::vector<Measurement> yardsticks;
    double limit = 0;
    // Work that takes less than this is suspect: it cannot be faster than a copy of its own bytes.
    double floor = 0;
    // How many frames one run of the work moves, for its time per frame; 0 if that means nothing.
    double frames = 0;
};

void addFigure(const std::string& name, const Measurement& work, const FigureTerms& terms);

void addCoderFigures();
void addStreamFigures();

}  // namespace test
