// Lets code that may not wait use something that another thread may take away. Users pass through the gate at any
// IRQL, without a lock; whoever takes the thing away closes the gate first, which returns when the last user has left.
#pragma once

#include <atomic>
#include <cstdint>

class UsageGate {
public:
    // One passage. It converts to false when the gate was closed.
    class Use {
    public:
        explicit Use(UsageGate& gate) : mGate(gate.enter() ? &gate : nullptr) {}
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use() {
            if (mGate != nullptr) {
                --mGate->mState;
            }
        }

        explicit operator bool() const { return mGate != nullptr; }

    private:
        UsageGate* mGate;
    };

    // A gate starts closed.
    void open() { mState |= kOpen; }
    bool isOpen() const { return (mState & kOpen) != 0; }
    // Whether anybody is inside, which only a closer that keeps new users out by other means can rely on.
    bool isInUse() const { return (mState & ~kOpen) != 0; }

    // Never call this from inside the gate. Above PASSIVE_LEVEL it cannot wait, and only keeps new users out.
    void close();

private:
    static constexpr uint32_t kOpen = 0x80000000;

    bool enter();

    // The flag, and below it the number of users.
    std::atomic<uint32_t> mState = 0;
};
