#include "usbdriver/kernel/process_hold.h"

namespace {

KMUTEX gMutex;
// These two change under the mutex.
ProcessHold* gHolds;
bool gHearsOfProcesses;

class HoldsLock {
public:
    HoldsLock() { KeWaitForMutexObject(&gMutex, Executive, KernelMode, FALSE, nullptr); }
    ~HoldsLock() { KeReleaseMutex(&gMutex, FALSE); }
    HoldsLock(const HoldsLock&) = delete;
    HoldsLock& operator=(const HoldsLock&) = delete;
};

}  // namespace

void ProcessHold::initAll() {
    KeInitializeMutex(&gMutex, 0);
    gHolds = nullptr;
    gHearsOfProcesses = false;
}

// The system waits for the calls that are under way.
void ProcessHold::termAll() {
    if (gHearsOfProcesses) {
        PsSetCreateProcessNotifyRoutine(onProcessChange, TRUE);
    }
}

bool ProcessHold::take(Release routine, void* context) {
    const HoldsLock lock;
    // The system has room for only a few such routines, so the driver asks when it first needs one.
    if (!gHearsOfProcesses && !NT_SUCCESS(PsSetCreateProcessNotifyRoutine(onProcessChange, FALSE))) {
        return false;
    }
    gHearsOfProcesses = true;
    mRoutine = routine;
    mContext = context;
    mProcessId = PsGetProcessId(IoGetCurrentProcess());
    mNext = gHolds;
    gHolds = this;
    return true;
}

template <typename Predicate>
void ProcessHold::releaseEach(Predicate matches) {
    const HoldsLock lock;
    ProcessHold** link = &gHolds;
    while (ProcessHold* const hold = *link) {
        if (matches(*hold)) {
            *link = hold->mNext;
            hold->mRoutine(hold->mContext);
        } else {
            link = &hold->mNext;
        }
    }
}

void ProcessHold::release() {
    if (mRoutine != nullptr) {
        releaseEach([this](const ProcessHold& hold) { return &hold == this; });
        mRoutine = nullptr;
    }
}

// The process's last thread comes by here before the handles are closed and the address space is taken apart.
void NTAPI ProcessHold::onProcessChange(HANDLE /*parentId*/, HANDLE processId, BOOLEAN created) {
    if (created == FALSE) {
        releaseEach([processId](const ProcessHold& hold) { return hold.mProcessId == processId; });
    }
}
