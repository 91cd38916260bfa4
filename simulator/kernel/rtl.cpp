// Counted strings.
#include <algorithm>

#include "simulator/kernel/machine.h"
#include "simulator/kernel/text.h"

using namespace sim;

namespace {

constexpr ULONG kStringTag = 0x67727453;

// Both kinds of counted string are converted into alike. The result always has its terminator.
template <typename String, typename Characters>
NTSTATUS store(String& destination, const Characters& text, bool allocate) {
    // The size of a character follows from the buffer's type, 2 bytes in a UNICODE_STRING and 1 in
    // an ANSI_STRING. The text abc thus needs 8 bytes in the former, and leaves Length at 6
    // because that does not count the terminator.
    constexpr size_t kCharacterSize = sizeof(*destination.Buffer);
    const size_t size = (text.size() + 1) * kCharacterSize;
    // The new buffer belongs to the caller. If the pool has none to give, Buffer is left null.
    if (allocate) {
        destination.Buffer =
            static_cast<decltype(destination.Buffer)>(ExAllocatePoolWithTag(PagedPool, size, kStringTag));
        if (destination.Buffer == nullptr) {
            return STATUS_NO_MEMORY;
        }
        destination.MaximumLength = size;
    }
    // With the caller's own buffer, a text that does not fit together with its terminator is
    // refused whole and nothing is written.
    if (size > destination.MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    *std::ranges::copy(text, destination.Buffer).out = 0;
    destination.Length = size - kCharacterSize;
    return STATUS_SUCCESS;
}

// Unlike store, this demands room for the text only and adds a terminator if there is space left.
// With MaximumLength 8 and Length 4, two characters fill the buffer without a terminator, one
// character leaves room for it, and three are refused with the destination unchanged.
NTSTATUS append(UNICODE_STRING& destination, std::span<const WCHAR> text) {
    if (destination.Length + text.size_bytes() > destination.MaximumLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    WCHAR* const end = std::ranges::copy(text, destination.Buffer + destination.Length / sizeof(WCHAR)).out;
    destination.Length += text.size_bytes();
    if (destination.Length + sizeof(WCHAR) <= destination.MaximumLength) {
        *end = 0;
    }
    return STATUS_SUCCESS;
}

}  // namespace

// The caller owns the buffer and may release it with RtlFreeUnicodeString.
NTSTATUS sim::allocateString(UNICODE_STRING& destination, std::string_view text) {
    return store(destination, widen(text), true);
}

void RtlInitUnicodeString(PUNICODE_STRING string, PCWSTR text) {
    const KernelCall call(DISPATCH_LEVEL);
    // The string borrows the text and copies nothing, so the text must outlive it and the string
    // must not be freed. For abc, Length is 6 and MaximumLength 8; for null, both are 0.
    string->Buffer = const_cast<WCHAR*>(text);
    string->Length = text != nullptr ? charactersOf(text).size_bytes() : 0;
    string->MaximumLength = text != nullptr ? string->Length + sizeof(WCHAR) : 0;
}

// The string is emptied after the release, so freeing it a second time does nothing.
void RtlFreeUnicodeString(PUNICODE_STRING string) {
    const KernelCall call(PASSIVE_LEVEL);
    if (string->Buffer != nullptr) {
        ExFreePool(string->Buffer);
        *string = {};
    }
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR text) {
    const KernelCall call(DISPATCH_LEVEL);
    // Null appends nothing and counts as success.
    return text != nullptr ? append(*destination, charactersOf(text)) : STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING text) {
    const KernelCall call(DISPATCH_LEVEL);
    return append(*destination, charactersOf(*text));
}

NTSTATUS RtlIntegerToUnicodeString(ULONG number, ULONG base, PUNICODE_STRING destination) {
    const KernelCall call(PASSIVE_LEVEL);
    require(base == 10 || base == 16, "the simulator writes numbers in bases 10 and 16 only");
    // The caller provides the buffer: the number 1000 in base 10 takes 10 bytes, terminator
    // included.
    return store(*destination, widen(base == 16 ? hex(number) : std::to_string(number)), false);
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING destination, PCUNICODE_STRING source, BOOLEAN allocate) {
    const KernelCall call(PASSIVE_LEVEL);
    return store(*destination, narrow(charactersOf(*source)), allocate);
}
