// The due time of a wait or a timer, in the kernel's form: units of 100 ns, negative when counted from now.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

inline constexpr int64_t kTicksPerMillisecond = 10'000;

constexpr LARGE_INTEGER millisecondsFromNow(int64_t milliseconds) {
    return {.QuadPart = -milliseconds * kTicksPerMillisecond};
}

// Below DISPATCH_LEVEL. Answers STATUS_SUCCESS unless an alert cut the pause short.
inline NTSTATUS pauseThread(int64_t milliseconds, bool alertable = false) {
    LARGE_INTEGER dueTime = millisecondsFromNow(milliseconds);
    return KeDelayExecutionThread(KernelMode, alertable ? TRUE : FALSE, &dueTime);
}
