// Between the kernel's wide strings and the simulator's narrow ones. The machine's code page is Latin-1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel.h"

namespace sim {

std::span<const WCHAR> charactersOf(const WCHAR* text);
std::span<const WCHAR> charactersOf(const UNICODE_STRING& text);
std::string narrow(std::span<const WCHAR> text);
// Without a terminator.
std::vector<WCHAR> widen(std::string_view text);
// In pool, for a driver to free.
NTSTATUS allocateString(UNICODE_STRING& destination, std::string_view text);

std::string upperCase(std::string text);
bool startsWithInAnyCase(const std::string& text, const std::string& start);
std::string hex(uint64_t number, int digits = 1);
std::string statusText(NTSTATUS status);

}  // namespace sim
