// Locking a buffer's pages in memory, at PASSIVE_LEVEL and, for a client's buffer, in that client's process.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel.h"

struct PageUnlocker {
    void operator()(MDL* mdl) const;
};

// The MDL of pages that stay locked, and mapped if anyone mapped them, for as long as it is held.
using LockedPages = std::unique_ptr<MDL, PageUnlocker>;

// Null when there is no MDL to be had or the buffer cannot be written in that mode.
LockedPages lockPages(void* buffer, uint32_t length, KPROCESSOR_MODE accessMode);

// Maps resident pages into system space, as data, unless they have an address there. Null on failure.
void* systemAddressOf(MDL* mdl);
