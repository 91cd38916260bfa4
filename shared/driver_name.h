// The name under which the driver shows itself. It can be patched into a finished binary: see driver_name.cpp.
#pragma once

#include <cstddef>

// With the terminator.
constexpr size_t kDriverNameSize = 32;

const char* getAsioDriverName();
const wchar_t* getAsioDriverNameWide();
