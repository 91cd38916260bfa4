// A figure is the time of some work as a multiple of the time of a yardstick, both measured in the same run, so that it
// means the same on a fast machine and a slow one.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace test {

struct Measurement {
    std::string name;  // Measurements of one name are made once.
    std::function<void(benchmark::State&)> run;
    bool timesItself = false;  // Calls SetIterationTime, and is too slow to be repeated often.
};

Measurement memcpyOf(size_t bytes);

void addFigure(const std::string& name, const Measurement& work, const Measurement& yardstick, double limit);

void addCoderFigures();
void addStreamFigures();

}  // namespace test
