#include "shared/debug_log.h"

#include <cstdarg>

#include "platform/kernel.h"

void debugLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The same component and level as DbgPrint, so that one filter shows all of the driver's lines.
    vDbgPrintEx(DPFLTR_DEFAULT_ID, DPFLTR_INFO_LEVEL, format, arguments);
    va_end(arguments);
}
