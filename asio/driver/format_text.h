// Bounded printf-style formatting: what does not fit is cut, and the destination is always terminated. Allocates
// nothing, so the buffer-switch thread may use it.
#pragma once

#include <cstdarg>
#include <cstddef>

[[gnu::format(printf, 3, 4)]] void formatText(char* destination, size_t size, const char* pattern, ...);
void formatTextList(char* destination, size_t size, const char* pattern, va_list arguments);
