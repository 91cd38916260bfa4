// A spin lock in non-paged memory and the scope that holds it. It may be taken at or below DISPATCH_LEVEL; the holder
// runs at DISPATCH_LEVEL and must not wait.
#pragma once

#include "platform/kernel.h"

class SpinLock {
public:
    SpinLock() { KeInitializeSpinLock(&mLock); }
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

private:
    friend class SpinLockGuard;

    KSPIN_LOCK mLock{};
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& lock) : mLock(lock.mLock), mPreviousIrql(KeAcquireSpinLockRaiseToDpc(&mLock)) {}
    ~SpinLockGuard() { KeReleaseSpinLock(&mLock, mPreviousIrql); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    KSPIN_LOCK& mLock;
    KIRQL mPreviousIrql;
};
