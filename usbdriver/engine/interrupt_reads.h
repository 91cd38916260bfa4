// The reads of a device's interrupt pipe that clients ask for, one transfer each. A device with nothing to report holds
// a read back until it times out, two seconds later, and a client may ask again and again; so a read goes to the stack
// under the dispatch lock and waits for the device without it. Whatever takes the pipe away ends the reads in flight
// first. ZkDevice owns one, and uses it at PASSIVE_LEVEL under the dispatch lock.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "shared/kernel/usage_gate.h"

class KernelDispatchLock;
class ZkKernelDevice;

class InterruptReads {
public:
    // From now on the pipe may be read.
    void open(USBD_PIPE_HANDLE pipe);
    // Cancels the reads in flight and returns when they have ended. None starts again until the next open.
    void close(DEVICE_OBJECT* stack);
    bool isOpen() const { return mGate.isOpen(); }

    // Lets go of the lock while it waits. Answers the transfer's status, and in `length` how much of the buffer it
    // filled.
    NTSTATUS read(ZkKernelDevice& device, KernelDispatchLock& lock, void* buffer, uint32_t& length);

private:
    USBD_PIPE_HANDLE mPipe = nullptr;
    // Each read in flight is a user.
    UsageGate mGate;
};
