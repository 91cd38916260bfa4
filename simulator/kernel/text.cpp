/*
 * Converts text between the kernel's 16-bit characters and narrow strings, and formats numbers and
 * statuses for messages.
 */
#include "simulator/kernel/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>

namespace sim {

std::span<const WCHAR> charactersOf(const WCHAR* text) {
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return {text, length};
}

std::span<const WCHAR> charactersOf(const UNICODE_STRING& text) {
    // Length counts bytes, so a Length of 6 gives 3 characters. No terminator is looked for.
    return {text.Buffer, text.Length / sizeof(WCHAR)};
}

std::string narrow(std::span<const WCHAR> text) {
    std::string result;
    for (const WCHAR character : text) {
        result += character <= UINT8_MAX ? static_cast<char>(character) : '?';
    }
    return result;
}

std::vector<WCHAR> widen(std::string_view text) {
    std::vector<WCHAR> result;
    for (const char character : text) {
        // The cast keeps characters from 0x80 up from being sign-extended: 0xE9 becomes 0x00E9,
        // not 0xFFE9.
        result.push_back(static_cast<uint8_t>(character));
    }
    return result;
}

std::string upperCase(std::string text) {
    std::ranges::transform(text, text.begin(), [](uint8_t character) { return std::toupper(character); });
    return text;
}

bool startsWithInAnyCase(const std::string& text, const std::string& start) {
    return upperCase(text).starts_with(upperCase(start));
}

std::string hex(uint64_t number, int digits) {
    std::array<char, 24> text = {};
    // The digits are a minimum: hex(0x1F, 4) gives "001F", and longer numbers are not cut.
    std::snprintf(text.data(), text.size(), "%0*" PRIX64, digits, number);
    return text.data();
}

std::string statusText(NTSTATUS status) {
    // Without the cast a negative status would widen to sixteen digits that begin with FFFFFFFF.
    return "0x" + hex(static_cast<uint32_t>(status), 8);
}

}  // namespace sim
