#include "usbdriver/kernel/kernel_string.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kSpareBytes = 8;
constexpr size_t kLargestCapacity = 0xFFFF;
constexpr ULONG kDecimal = 10;
constexpr ULONG kHexadecimal = 16;

}  // namespace

KernelUnicodeString::KernelUnicodeString(uint32_t characters) {
    const size_t capacity = std::min((characters * sizeof(WCHAR)) + kSpareBytes, kLargestCapacity);
    mAllocation = allocateZeroed<WCHAR[]>(capacity);
    mString.Buffer = mAllocation.get();
    if (mString.Buffer != nullptr) {
        mString.MaximumLength = static_cast<USHORT>(capacity);
    }
}

KernelUnicodeString::KernelUnicodeString(std::span<WCHAR> storage)
    : mString{.Length = 0, .MaximumLength = static_cast<USHORT>(storage.size_bytes()), .Buffer = storage.data()} {}

bool KernelUnicodeString::append(const WCHAR* text) {
    return mString.Buffer != nullptr && text != nullptr && NT_SUCCESS(RtlAppendUnicodeToString(&mString, text));
}

bool KernelUnicodeString::appendString(const UNICODE_STRING* text) {
    return mString.Buffer != nullptr && text != nullptr && NT_SUCCESS(RtlAppendUnicodeStringToString(&mString, text));
}

bool KernelUnicodeString::assign(const WCHAR* text) {
    clear();
    return append(text);
}

bool KernelUnicodeString::setDecimal(uint32_t value) {
    return setNumber(value, kDecimal);
}

bool KernelUnicodeString::setHex(uint32_t value) {
    return setNumber(value, kHexadecimal);
}

void KernelUnicodeString::clear() {
    if (mString.Buffer != nullptr) {
        std::memset(mString.Buffer, 0, mString.MaximumLength);
    }
    mString.Length = 0;
}

bool KernelUnicodeString::setNumber(uint32_t value, ULONG base) {
    clear();
    return mString.Buffer != nullptr && NT_SUCCESS(RtlIntegerToUnicodeString(value, base, &mString));
}

char* copyUnicodeToAnsi(const WCHAR* text, uint16_t& ansiSize, int32_t* allocatedSize) {
    ansiSize = 0;
    if (allocatedSize != nullptr) {
        *allocatedSize = 0;
    }
    if (text == nullptr) {
        return nullptr;
    }

    // As many bytes as the wide text takes are enough for the double-byte code pages too.
    UNICODE_STRING wide;
    RtlInitUnicodeString(&wide, text);
    PoolPtr<char[]> buffer = allocateArray<char>(wide.MaximumLength);
    if (!buffer) {
        return nullptr;
    }
    if (allocatedSize != nullptr) {
        *allocatedSize = wide.MaximumLength;
    }

    ANSI_STRING ansi{.Length = 0, .MaximumLength = wide.MaximumLength, .Buffer = buffer.get()};
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi, &wide, FALSE))) {
        return nullptr;
    }
    ansiSize = wide.MaximumLength;
    return buffer.release();
}
