// Debug output for code that is compiled into both kernel and user mode. Each side defines the function for itself.
#pragma once

// Prints to the debugger. The kernel's form may be called at up to DISPATCH_LEVEL.
[[gnu::format(printf, 1, 2)]] void debugLog(const char* format, ...);
