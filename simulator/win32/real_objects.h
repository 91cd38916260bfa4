// The process's own Win32 objects, for code that has the kernel's headers and so cannot have Win32's.
#pragma once

#include <cstdint>
#include <memory>

#include "simulator/kernel/clock.h"
#include "simulator/kernel/registry.h"

namespace sim {

// A lock with a condition. Unlike the C++ library's, it needs no round trip to Wine's server.
class Monitor {
public:
    void lock();
    void unlock();
    // May return early.
    void wait(Duration timeout = kForever);
    void notifyAll();

private:
    void* mLock = nullptr;
    void* mCondition = nullptr;
};

// A handle of our own to a thread or an event.
class RealObject {
public:
    // Null if the handle is invalid.
    static std::shared_ptr<RealObject> duplicate(void* handle);
    static std::shared_ptr<RealObject> openThread(uint32_t id);

    explicit RealObject(void* handle) : mHandle(handle) {}
    RealObject(const RealObject&) = delete;
    RealObject& operator=(const RealObject&) = delete;
    ~RealObject();

    // 0 for anything but a thread.
    uint32_t threadId() const;
    bool hasEnded() const;
    bool queueApc(void (*routine)(uintptr_t)) const;

    bool isEvent() const;
    void setEvent() const;

private:
    void* mHandle;
};

uint32_t currentRealThreadId();
uint32_t currentRealProcessId();

// Tells the process's top-level windows that a device has come or gone.
void broadcastDeviceChange();

std::shared_ptr<Registry> makeRealRegistry();

}  // namespace sim
