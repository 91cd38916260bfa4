// Something that the driver holds in a client's address space: locked pages, or a view. It has to be let go before the
// process ends, since Windows stops the system for a process that leaves locked pages behind. The close of the handle
// cannot be relied on for that, because a handle that was duplicated or inherited outlives the process.
//
// The owner takes and releases at PASSIVE_LEVEL, one at a time. The holds of all devices share one mutex, which every
// process on the machine passes through as it ends, so a release routine must be quick and take no other lock.
#pragma once

#include "platform/kernel.h"

class ProcessHold {
public:
    using Release = void (*)(void* context);

    // For the driver's load and unload.
    static void initAll();
    static void termAll();

    ProcessHold() = default;
    ProcessHold(const ProcessHold&) = delete;
    ProcessHold& operator=(const ProcessHold&) = delete;

    // After true the routine runs exactly once: in release() or at the end of the calling process, whichever comes
    // first. Either way the address space is still there. False when the system will not report that end.
    bool take(Release routine, void* context);
    // Does nothing without a hold.
    void release();

private:
    static void NTAPI onProcessChange(HANDLE parentId, HANDLE processId, BOOLEAN created);
    template <typename Predicate>
    static void releaseEach(Predicate matches);

    // Null while there is no hold, as far as the owner knows.
    Release mRoutine = nullptr;
    void* mContext = nullptr;
    HANDLE mProcessId = nullptr;
    ProcessHold* mNext = nullptr;
};
