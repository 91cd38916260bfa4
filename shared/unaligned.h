// Little-endian values at any address, as wire formats have them.
#pragma once

#include <cstddef>

// Reads the low `Bytes` bytes of a value; the rest is zero.
template <typename T, size_t Bytes = sizeof(T)>
T loadUnaligned(const void* address) {
    static_assert(Bytes <= sizeof(T));
    T value{};
    __builtin_memcpy(&value, address, Bytes);
    return value;
}

// Writes the low `Bytes` bytes of a value.
template <typename T, size_t Bytes = sizeof(T)>
void storeUnaligned(void* address, T value) {
    static_assert(Bytes <= sizeof(T));
    __builtin_memcpy(address, &value, Bytes);
}
