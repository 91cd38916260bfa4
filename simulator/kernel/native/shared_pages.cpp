/*
 * Shares one block of memory between views at different addresses, all mapped from the same memfd;
 * a dropped view turns inaccessible at once, and its address range stays reserved for a while so
 * that stale pointers fault.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <deque>
#include <new>
#include <span>

#include "simulator/kernel/host.h"

namespace sim {

SharedPages::SharedPages(size_t size) : mSize(size), mHandle(memfd_create("pages", MFD_CLOEXEC)) {
    if (mHandle < 0 || ftruncate(static_cast<int>(mHandle), static_cast<off_t>(size)) != 0) {
        throw std::bad_alloc();
    }
}

SharedPages::~SharedPages() {
    close(static_cast<int>(mHandle));
}

uint8_t* SharedPages::map(bool writable) const {
    const int access = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* view = mmap(nullptr, mSize, access, MAP_SHARED | MAP_POPULATE, static_cast<int>(mHandle), 0);
    if (view == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<uint8_t*>(view);
}

void SharedPages::unmap(uint8_t* view) const {
    static std::deque<std::span<uint8_t>> quarantine;
    // MAP_FIXED swaps the pages in one step, so no other mapping can slip into the range in
    // between.
    if (mmap(view, mSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // The list serves all SharedPages objects, so each entry carries its own size.
    quarantine.emplace_back(view, mSize);
    if (quarantine.size() > kQuarantinedViews) {
        munmap(quarantine.front().data(), quarantine.front().size());
        quarantine.pop_front();
    }
}

}  // namespace sim
