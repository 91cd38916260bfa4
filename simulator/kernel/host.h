// What the simulated kernel needs of the real system beneath it: native/ has it for Linux, windows/ for Wine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sim {

class Fiber {
public:
    // Stands for the real thread that calls.
    Fiber();
    // `entry` must never return.
    explicit Fiber(void (*entry)());
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;
    ~Fiber();

    // This must be the fiber that is running.
    void switchTo(Fiber& next);
    // Where a fiber that is not running has stopped, one line to a frame. Empty where the host cannot tell.
    std::string stackTrace() const;
    // Whether the address lies on the stack that the fiber was made with. The real thread's stack is not its own, and
    // a fiber that has never run has none yet under Wine.
    bool hasOnStack(const void* address) const;

    struct State;

private:
    std::unique_ptr<State> mState;
};

std::string currentStackTrace();
// Who allocated a block of the heap.
std::string allocationTrace(void* block);

// Pages that can be mapped more than once. They start as zeros.
class SharedPages {
public:
    explicit SharedPages(size_t size);
    SharedPages(const SharedPages&) = delete;
    SharedPages& operator=(const SharedPages&) = delete;
    ~SharedPages();

    size_t size() const { return mSize; }
    // Maps all of them.
    uint8_t* map(bool writable) const;
    // The addresses stay unusable for a good while, so that a late access faults.
    void unmap(uint8_t* view) const;

private:
    static constexpr size_t kQuarantinedViews = 64;

    size_t mSize;
    intptr_t mHandle;
};

// A driver's file, loaded and bound to the simulator's functions.
class Image {
public:
    // Throws std::runtime_error if the file is missing or imports something that the simulator lacks.
    explicit Image(const std::string& name);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    void* entryPoint() const { return mEntryPoint; }
    // From the headers to the last of the variables.
    void* base() const { return reinterpret_cast<void*>(mBase); }
    size_t size() const { return mSize; }
    bool contains(const void* address) const { return reinterpret_cast<uintptr_t>(address) - mBase < mSize; }

private:
    uintptr_t mBase = 0;
    size_t mSize = 0;
    void* mEntryPoint = nullptr;
};

}  // namespace sim
