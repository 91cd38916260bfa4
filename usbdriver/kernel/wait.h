// Waits that refuse, with a log line, what the current IRQL does not allow, instead of stopping the system.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

inline constexpr int32_t kWaitForever = -1;

// Names the waiter in that log line.
enum class WaitId : uint32_t {
    DeviceSleep = 1,
    SynchronousRequest = 2,
    QueryRemove = 3,
    Remove = 4,
    CancelIsocRequest = 5,
    CancelBulkRequest = 6,
    CancelMidiRequest = 7,
    CancelChildRequest = 8,
    ThreadWake = 9,
    ThreadEnd = 10,
    Sleep = 16,
    MappingDrain = 18,
};

inline bool isPassiveLevel() {
    return KeGetCurrentIrql() == PASSIVE_LEVEL;
}

// Waits for any dispatcher object, not alertably, and answers STATUS_SUCCESS or STATUS_TIMEOUT. Above PASSIVE_LEVEL
// only a time-out of 0 is served; a refused wait answers 0 at once, like a satisfied one.
NTSTATUS KeWaitForEvent(void* object, int32_t timeoutMs, WaitId id);

void sleepMilliseconds(int32_t milliseconds, WaitId id = WaitId::Sleep);
