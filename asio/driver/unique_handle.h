// Owns a Win32 handle whose absence is null: an event, a mutex, a thread.
#pragma once

#include <memory>

#include "platform/win32.h"

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

using UniqueHandle = std::unique_ptr<void, HandleCloser>;
