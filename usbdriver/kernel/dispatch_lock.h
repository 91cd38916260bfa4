// The two scopes in which a ZkKernelDevice is used.
#pragma once

class ZkKernelDevice;

// Holds the device's removal back. Any IRQL up to DISPATCH_LEVEL.
class IoReference {
public:
    explicit IoReference(ZkKernelDevice& device);
    ~IoReference();
    IoReference(const IoReference&) = delete;
    IoReference& operator=(const IoReference&) = delete;

private:
    ZkKernelDevice& mDevice;
};

// The device mutex together with an I/O reference. Whatever configures the device, starts a stream, cancels its
// requests or changes its clients does so under this lock, on whichever thread. The holder may take it again. It must
// not wait for the work thread or the real-time thread to end, since both take it. Above PASSIVE_LEVEL nothing is held.
class KernelDispatchLock {
public:
    explicit KernelDispatchLock(ZkKernelDevice& device);
    ~KernelDispatchLock() { unlockMutex(); }
    KernelDispatchLock(const KernelDispatchLock&) = delete;
    KernelDispatchLock& operator=(const KernelDispatchLock&) = delete;

    // Lets go before the end of the scope.
    void unlockMutex();

private:
    ZkKernelDevice* mDevice = nullptr;
};
