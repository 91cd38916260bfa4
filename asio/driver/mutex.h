// A named Win32 mutex, and so a lock across processes. A second lock by its owner does not count: the first unlock
// ends any number of nested locks.
#pragma once

#include <atomic>
#include <cstdint>

#include "asio/driver/unique_handle.h"

class Mutex {
public:
    enum class LockResult : int32_t { Acquired = 0, Failed = 1, TimedOut = 2 };

    static constexpr int32_t kNoTimeLimit = -1;

    virtual ~Mutex() = default;

    bool create(const char* name, bool initialOwner, bool failIfExists);
    LockResult lock(int32_t timeoutMs);

    // Does nothing on a thread that is not the owner.
    void unlock();
    void close();

private:
    UniqueHandle mHandle;
    std::atomic<DWORD> mOwner = 0;
};

// Holds a mutex for a scope, however long it has to wait for it.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex) : mMutex(mutex) { mMutex.lock(Mutex::kNoTimeLimit); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() { mMutex.unlock(); }

private:
    Mutex& mMutex;
};
