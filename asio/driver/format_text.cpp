#include "asio/driver/format_text.h"

#include <cstdio>

void formatText(char* destination, size_t size, const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    formatTextList(destination, size, pattern, arguments);
    va_end(arguments);
}

void formatTextList(char* destination, size_t size, const char* pattern, va_list arguments) {
    if (std::vsnprintf(destination, size, pattern, arguments) < 0 && size > 0) {
        destination[0] = '\0';
    }
}
