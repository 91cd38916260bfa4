/*
 * Wraps the Win32 calls that the rest of the simulator needs behind types that show no Win32
 * header. Monitor is a slim lock with a condition variable, and RealObject owns one handle and
 * closes it at its end. The free functions cover the current thread, the process and its windows.
 */
#include "simulator/win32/real_objects.h"

#include <array>

#include "platform/win32.h"

#include <dbt.h>

#include "simulator/kernel/windows/modules.h"

namespace sim {

// The header can only declare plain pointers, which are used in place as these two types. Null is
// their valid initial state, so a Monitor needs no setup.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

void Monitor::lock() {
    AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&mLock));
}

void Monitor::unlock() {
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&mLock));
}

void Monitor::wait(Duration timeout) {
    // Rounds up, so 0.2 ms waits 1 ms. Rounding down would give 0 and make the caller's loop spin.
    const DWORD ms = timeout == kForever ? INFINITE : std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    // The caller must hold the lock. It is released during the sleep and held again on return, so
    // conditions have to be checked anew.
    SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&mCondition), reinterpret_cast<SRWLOCK*>(&mLock),
                              ms, 0);
}

void Monitor::notifyAll() {
    WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&mCondition));
}

std::shared_ptr<RealObject> RealObject::duplicate(void* handle) {
    HANDLE own = nullptr;
    HANDLE process = GetCurrentProcess();
    return DuplicateHandle(process, handle, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS) != FALSE
               ? std::make_shared<RealObject>(own)
               : nullptr;
}

std::shared_ptr<RealObject> RealObject::openThread(uint32_t id) {
    return std::make_shared<RealObject>(OpenThread(THREAD_ALL_ACCESS, FALSE, id));
}

RealObject::~RealObject() {
    CloseHandle(mHandle);
}

uint32_t RealObject::threadId() const {
    return GetThreadId(mHandle);
}

bool RealObject::hasEnded() const {
    // A timeout of 0 only looks. A failed wait counts as ended too, so a thread that could not be
    // opened is soon forgotten.
    return WaitForSingleObject(mHandle, 0) != WAIT_TIMEOUT;
}

bool RealObject::queueApc(void (*routine)(uintptr_t)) const {
    return QueueUserAPC(routine, mHandle, 0) != 0;
}

// Win32 has no call that only looks at an event.
bool RealObject::isEvent() const {
    using QueryEvent = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto queryEvent =
        reinterpret_cast<QueryEvent>(exportOf(GetModuleHandleA("ntdll.dll"), "NtQueryEvent"));
    std::array<LONG, 2> typeAndState = {};
    return queryEvent(mHandle, 0, typeAndState.data(), sizeof(typeAndState), nullptr) == 0;
}

void RealObject::setEvent() const {
    SetEvent(mHandle);
}

uint32_t currentRealThreadId() {
    return GetCurrentThreadId();
}

uint32_t currentRealProcessId() {
    return GetCurrentProcessId();
}

void broadcastDeviceChange() {
    const auto tell = [](HWND window, LPARAM /*context*/) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) {
            // Posted and not sent, so a window that is slow to answer cannot hold up this thread.
            PostMessageA(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        }
        return TRUE;
    };
    EnumWindows(tell, 0);
}

}  // namespace sim
