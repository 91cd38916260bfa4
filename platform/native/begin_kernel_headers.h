// Lets mingw-w64's kernel headers compile for Linux, up to the next end_kernel_headers.h.

// The C library and the compiler's intrinsics must be seen before we claim to be Windows.
#include <x86intrin.h>

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#define _WIN32 1
#define _WIN64 1
// Under this name the headers keep LONG at 32 bits although `long` has 64.
#define __CYGWIN__ 1

#define _WIN32_WINNT 0x0A00
#define NOMINMAX
#define __CPUID_H
#ifndef __cdecl
#define __cdecl
#define __stdcall
#define __fastcall
#define __declspec(x)
#endif
