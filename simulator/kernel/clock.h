// The machine's virtual time.
#pragma once

#include <chrono>
#include <cstdint>

namespace sim {

using Duration = std::chrono::nanoseconds;
// A moment, as the time since the machine was switched on.
using Time = Duration;

constexpr Duration kForever = Duration::max();

// Windows' unit of time, and the tick of the performance counter.
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// What the performance counter reads at a moment. It starts well above zero, as it does for any real driver.
constexpr int64_t performanceCounterAt(Time time) {
    return std::chrono::duration_cast<Ticks>(time + std::chrono::minutes(10)).count();
}

}  // namespace sim
