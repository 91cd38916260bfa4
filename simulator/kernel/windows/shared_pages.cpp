/*
 * Provides memory that can be mapped at several addresses at once, each view writable or
 * read-only.
 */
#include <deque>
#include <new>

#include "platform/win32.h"
#include "simulator/kernel/host.h"

namespace sim {

SharedPages::SharedPages(size_t size)
    : mSize(size),
      mHandle(reinterpret_cast<intptr_t>(
          CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), nullptr))) {
    if (mHandle == 0) {
        throw std::bad_alloc();
    }
}

SharedPages::~SharedPages() {
    CloseHandle(reinterpret_cast<HANDLE>(mHandle));
}

uint8_t* SharedPages::map(bool writable) const {
    void* view = MapViewOfFile(reinterpret_cast<HANDLE>(mHandle), writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<uint8_t*>(view);
}

void SharedPages::unmap(uint8_t* view) const {
    // Shared by all objects. An unmapped range stays reserved without access, so a late use of the
    // view faults instead of reaching something mapped there since.
    static std::deque<void*> quarantine;
    UnmapViewOfFile(view);
    // Fails if the range was taken in the meantime; then there is nothing to hold back.
    if (VirtualAlloc(view, mSize, MEM_RESERVE, PAGE_NOACCESS) != nullptr) {
        quarantine.push_back(view);
    }
    // One release is enough, as each call adds at most one range.
    if (quarantine.size() > kQuarantinedViews) {
        VirtualFree(quarantine.front(), 0, MEM_RELEASE);
        quarantine.pop_front();
    }
}

}  // namespace sim
