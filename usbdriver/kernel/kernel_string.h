// Wide text in non-paged memory, for registry paths and device names. Used at PASSIVE_LEVEL.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

// A counted string that owns a buffer of fixed capacity. Text that does not fit is left out whole. When the buffer
// cannot be allocated the string stays empty and buffer() is null.
class KernelUnicodeString {
public:
    explicit KernelUnicodeString(uint32_t characters);
    ~KernelUnicodeString();
    KernelUnicodeString(const KernelUnicodeString&) = delete;
    KernelUnicodeString& operator=(const KernelUnicodeString&) = delete;

    // Ends in a NUL as long as the text is shorter than the capacity.
    const WCHAR* buffer() const { return mString.Buffer; }
    UNICODE_STRING* counted() { return &mString; }
    const UNICODE_STRING* counted() const { return &mString; }

    // All answer whether the text went in.
    bool append(const WCHAR* text);
    bool appendString(const UNICODE_STRING* text);
    bool assign(const WCHAR* text);
    bool setDecimal(uint32_t value);
    // Upper-case digits without a prefix.
    bool setHex(uint32_t value);

private:
    void clear();
    bool setNumber(uint32_t value, ULONG base);

    UNICODE_STRING mString{};
};

// Converts to the system's ANSI code page, into a buffer that the caller frees with poolFree; null on failure. Both
// outputs receive the size of that buffer, not the length of the text.
char* copyUnicodeToAnsi(const WCHAR* text, uint16_t& ansiSize, int32_t* allocatedSize = nullptr);
