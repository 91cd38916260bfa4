// An open registry key, closed at the end of its scope. Null when the key could not be had.
#pragma once

#include <memory>
#include <type_traits>

#include "platform/win32.h"

struct RegistryKeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};

using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

// Opens with whatever access the user has, so that reading needs no administrator.
inline RegistryKey openRegistryKey(HKEY root, const char* path) {
    HKEY key = nullptr;
    return RegistryKey(RegOpenKeyExA(root, path, 0, MAXIMUM_ALLOWED, &key) == ERROR_SUCCESS ? key : nullptr);
}

inline RegistryKey openOrCreateRegistryKey(HKEY root, const char* path) {
    if (RegistryKey existing = openRegistryKey(root, path)) {
        return existing;
    }
    HKEY key = nullptr;
    return RegistryKey(RegCreateKeyA(root, path, &key) == ERROR_SUCCESS ? key : nullptr);
}
