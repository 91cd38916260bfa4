#include "shared/debug_log.h"

#include "asio/driver/format_text.h"
#include "platform/win32.h"

namespace {

constexpr size_t kMaxLineSize = 256;

}  // namespace

void debugLog(const char* format, ...) {
    char line[kMaxLineSize];
    va_list arguments;
    va_start(arguments, format);
    formatTextList(line, sizeof(line), format, arguments);
    va_end(arguments);
    OutputDebugStringA(line);
}
