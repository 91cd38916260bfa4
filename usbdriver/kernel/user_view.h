// A read-only view of resident kernel memory in one client's process. PASSIVE_LEVEL, under the dispatch lock.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "usbdriver/kernel/process_hold.h"

class UserView {
public:
    UserView() = default;
    UserView(const UserView&) = delete;
    UserView& operator=(const UserView&) = delete;

    // Maps into the calling process. The view is left unmapped when that fails.
    void map(void* memory, uint32_t size);
    // May be called from any process, since a handle can be passed on before it is closed.
    void unmap();

    // Stays true after the process has ended and taken the view along.
    bool isMapped() const { return mAddress != nullptr; }
    // Null in any other process than the one that has the view.
    void* addressInCallingProcess() const { return mProcess == IoGetCurrentProcess() ? mAddress : nullptr; }

private:
    void removeFromProcess() const;

    MDL* mMdl = nullptr;
    void* mAddress = nullptr;
    PEPROCESS mProcess = nullptr;
    ProcessHold mHold;
};
