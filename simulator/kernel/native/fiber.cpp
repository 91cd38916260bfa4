// Fibers for x86-64 Linux. The C library's contexts make a system call at every switch, which we cannot afford.
#include <pthread.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "simulator/kernel/host.h"

// These are null in the build without sanitizers.
#pragma weak __asan_get_alloc_stack
#pragma weak __asan_unpoison_memory_region
#pragma weak __sanitizer_finish_switch_fiber
#pragma weak __sanitizer_start_switch_fiber
#pragma weak __sanitizer_symbolize_pc

namespace sim {
namespace {

constexpr size_t kStackSize = 512 * 1024;
constexpr size_t kGuardSize = 64 * 1024;
constexpr size_t kDeepestTrace = 24;
constexpr size_t kDeepestAllocationTrace = 10;
constexpr size_t kLongestFrameText = 200;

struct Stack {
    uint8_t* bottom = nullptr;
    size_t size = 0;
    // Where AddressSanitizer keeps the fiber's locals, to catch their use after return.
    void* fakeStack = nullptr;
};

struct Frame {
    const Frame* caller;
    void* returnAddress;
};

// What switchStacks leaves on the stack that it quits.
struct SavedRegisters {
    std::array<uint64_t, 5> calleeSaved;
    Frame frame;
};

[[gnu::naked]] void switchStacks(SavedRegisters** /*save*/, SavedRegisters* /*restore*/) {
    asm("push %rbp; push %rbx; push %r12; push %r13; push %r14; push %r15;"
        "mov %rsp, (%rdi); mov %rsi, %rsp;"
        "pop %r15; pop %r14; pop %r13; pop %r12; pop %rbx; pop %rbp; ret");
}

// Fresh stacks cost page faults, and a sweep makes thousands of machines.
std::vector<Stack>& spareStacks() {
    static auto* const stacks = new std::vector<Stack>;
    return *stacks;
}

Stack takeStack() {
    if (!spareStacks().empty()) {
        const Stack stack = spareStacks().back();
        spareStacks().pop_back();
        return stack;
    }
    void* area = mmap(nullptr, kGuardSize + kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        throw std::bad_alloc();
    }
    mprotect(area, kGuardSize, PROT_NONE);
    return {static_cast<uint8_t*>(area) + kGuardSize, kStackSize};
}

Stack findOwnStack() {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    void* bottom = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attributes, &bottom, &size);
    pthread_attr_destroy(&attributes);
    return {static_cast<uint8_t*>(bottom), size};
}

const Stack& ownStack() {
    thread_local const Stack stack = findOwnStack();
    return stack;
}

std::string describeFrame(void* address) {
    std::array<char, 2048> names = {};
    __sanitizer_symbolize_pc(address, "%s:%l %f", names.data(), names.size() - 1);
    std::string text;
    // There is a name for each function that was inlined at this place.
    for (const char* name = names.data(); *name != 0; name += std::strlen(name) + 1) {
        if (std::strstr(name, "/include/c++/") == nullptr && std::strstr(name, "googletest") == nullptr) {
            text += "    " + std::string(name).substr(0, kLongestFrameText) + "\n";
        }
    }
    return text;
}

[[clang::no_sanitize("address")]] std::string trace(const Frame* frame, const Stack& stack) {
    std::string text;
    for (size_t depth = 0; __sanitizer_symbolize_pc != nullptr && depth < kDeepestTrace; ++depth) {
        const size_t offset = reinterpret_cast<uintptr_t>(frame) - reinterpret_cast<uintptr_t>(stack.bottom);
        if (offset > stack.size - sizeof(Frame) || frame->returnAddress == nullptr) {
            break;
        }
        text += describeFrame(frame->returnAddress);
        frame = frame->caller;
    }
    return text;
}

}  // namespace

struct Fiber::State {
    Stack stack;
    SavedRegisters* saved = nullptr;
    void (*entry)() = nullptr;
};

namespace {

thread_local Fiber::State* running = nullptr;

void finishSwitch(const Stack& arrivedOn) {
    if (__sanitizer_finish_switch_fiber != nullptr) {
        __sanitizer_finish_switch_fiber(arrivedOn.fakeStack, nullptr, nullptr);
    }
}

void startFiber() {
    finishSwitch(running->stack);
    running->entry();
}

}  // namespace

Fiber::Fiber() : mState(std::make_unique<State>(State{ownStack()})) {
    running = mState.get();
}

Fiber::Fiber(void (*entry)()) : mState(std::make_unique<State>(State{takeStack(), nullptr, entry})) {
    // Above the registers lies the null return address of startFiber, which also gives it the alignment of a call.
    void** top = reinterpret_cast<void**>(mState->stack.bottom + mState->stack.size) - 1;
    *top = nullptr;
    mState->saved = reinterpret_cast<SavedRegisters*>(top) - 1;
    *mState->saved = {{}, {nullptr, reinterpret_cast<void*>(startFiber)}};
}

Fiber::~Fiber() {
    if (running == mState.get()) {
        running = nullptr;
    }
    if (mState->entry == nullptr) {
        return;
    }
    // The frames that the fiber never left still have their red zones.
    if (__asan_unpoison_memory_region != nullptr) {
        auto* lowestFrame = reinterpret_cast<uint8_t*>(mState->saved);
        __asan_unpoison_memory_region(lowestFrame, mState->stack.bottom + mState->stack.size - lowestFrame);
    }
    spareStacks().push_back(mState->stack);
}

void Fiber::switchTo(Fiber& next) {
    State* const self = mState.get();
    State* const other = next.mState.get();
    running = other;
    if (__sanitizer_start_switch_fiber != nullptr) {
        __sanitizer_start_switch_fiber(&self->stack.fakeStack, other->stack.bottom, other->stack.size);
    }
    switchStacks(&self->saved, other->saved);
    finishSwitch(self->stack);
}

bool Fiber::hasOnStack(const void* address) const {
    const uint8_t* const guard = mState->stack.bottom - kGuardSize;
    return mState->entry != nullptr &&
           reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(guard) < kGuardSize + mState->stack.size;
}

std::string Fiber::stackTrace() const {
    return mState->saved != nullptr ? trace(&mState->saved->frame, mState->stack) : "";
}

std::string currentStackTrace() {
    return trace(static_cast<const Frame*>(__builtin_frame_address(0)),
                 running != nullptr ? running->stack : ownStack());
}

std::string allocationTrace(void* block) {
    std::array<void*, kDeepestAllocationTrace> frames = {};
    int thread = 0;
    const size_t depth =
        __asan_get_alloc_stack != nullptr ? __asan_get_alloc_stack(block, frames.data(), frames.size(), &thread) : 0;
    std::string text;
    // The first frames are those of the allocator itself.
    for (size_t index = 2; index < depth; ++index) {
        text += describeFrame(frames[index]);
    }
    return text;
}

}  // namespace sim
