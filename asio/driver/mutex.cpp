#include "asio/driver/mutex.h"

bool Mutex::create(const char* name, bool initialOwner, bool failIfExists) {
    if (mHandle) {
        return false;
    }
    UniqueHandle handle(CreateMutexA(nullptr, initialOwner, name));
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!handle || (existed && failIfExists)) {
        return false;
    }
    mHandle = std::move(handle);

    // Windows hands out initial ownership only with a new mutex.
    if (initialOwner && !existed) {
        mOwner = GetCurrentThreadId();
    }
    return true;
}

Mutex::LockResult Mutex::lock(int32_t timeoutMs) {
    if (!mHandle) {
        return LockResult::Failed;
    }
    if (mOwner == GetCurrentThreadId()) {
        return LockResult::Acquired;
    }
    switch (WaitForSingleObject(mHandle.get(), static_cast<DWORD>(timeoutMs))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        mOwner = GetCurrentThreadId();
        return LockResult::Acquired;
    case WAIT_TIMEOUT:
        return LockResult::TimedOut;
    default:
        return LockResult::Failed;
    }
}

void Mutex::unlock() {
    if (mHandle && mOwner == GetCurrentThreadId()) {
        // Cleared first, since the next owner writes its own id as soon as the mutex is free.
        mOwner = 0;
        ReleaseMutex(mHandle.get());
    }
}

void Mutex::close() {
    mHandle.reset();
    mOwner = 0;
}
