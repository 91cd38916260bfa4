// Wide text in non-paged memory, for registry paths and device names. Used at PASSIVE_LEVEL.
#pragma once

#include <cstdint>
#include <span>

#include "platform/kernel.h"
#include "shared/kernel/pool.h"

// A counted string that owns a buffer of fixed capacity. Text that does not fit is left out whole. When the buffer
// cannot be allocated the string stays empty and buffer() is null.
class KernelUnicodeString {
public:
    explicit KernelUnicodeString(uint32_t characters);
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

protected:
    explicit KernelUnicodeString(std::span<WCHAR> storage);

private:
    void clear();
    bool setNumber(uint32_t value, ULONG base);

    PoolPtr<WCHAR[]> mAllocation;
    UNICODE_STRING mString{};
};

// One that holds its buffer itself. The names of the stored settings are of this kind: a setting that could not be
// read for want of memory would pass for its default, and be saved as that.
template <uint32_t kCharacters>
class FixedUnicodeString : public KernelUnicodeString {
public:
    FixedUnicodeString() : KernelUnicodeString(mStorage) {}

private:
    WCHAR mStorage[kCharacters + 1] = {};
};

// Converts to the system's ANSI code page, into a buffer that the caller frees with poolFree; null on failure. Both
// outputs receive the size of that buffer, not the length of the text.
char* copyUnicodeToAnsi(const WCHAR* text, uint16_t& ansiSize, int32_t* allocatedSize = nullptr);
