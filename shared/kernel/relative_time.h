// The due time of a wait or a timer, in the kernel's form: units of 100 ns, negative when counted from now.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

inline constexpr int64_t kTicksPerMillisecond = 10'000;

constexpr LARGE_INTEGER millisecondsFromNow(int64_t milliseconds) {
    return {.QuadPart = -milliseconds * kTicksPerMillisecond};
}
