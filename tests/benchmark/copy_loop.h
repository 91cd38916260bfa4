// The loop of the yardstick's copy, for a vector of any width. Each instance lives in a file that is compiled for the
// processor that its width needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace test {

template <size_t kWidth>
using Vector = uint8_t __attribute__((vector_size(kWidth)));

// Four vectors a step, all loaded before any is stored, then one at a time, and the tail as a last vector that overlaps
// the one before. The empty statements keep the compiler from turning the loops back into a call to memcpy.
template <size_t kWidth>
void copyInVectors(void* destination, const void* source, size_t bytes) {
    constexpr size_t kStep = 4 * kWidth;
    auto* const to = static_cast<uint8_t*>(destination);
    const auto* const from = static_cast<const uint8_t*>(source);
    const auto load = [&](size_t offset) {
        Vector<kWidth> vector;
        __builtin_memcpy(&vector, from + offset, kWidth);
        return vector;
    };
    const auto store = [&](size_t offset, const Vector<kWidth>& vector) {
        __builtin_memcpy(to + offset, &vector, kWidth);
    };
    size_t done = 0;
    for (; done + kStep <= bytes; done += kStep) {
        const Vector<kWidth> first = load(done);
        const Vector<kWidth> second = load(done + kWidth);
        const Vector<kWidth> third = load(done + 2 * kWidth);
        const Vector<kWidth> fourth = load(done + 3 * kWidth);
        store(done, first);
        store(done + kWidth, second);
        store(done + 2 * kWidth, third);
        store(done + 3 * kWidth, fourth);
        asm volatile("" ::: "memory");
    }
    for (; done + kWidth <= bytes; done += kWidth) {
        store(done, load(done));
        asm volatile("" ::: "memory");
    }
    if (done < bytes && bytes >= kWidth) {
        store(bytes - kWidth, load(bytes - kWidth));
    }
    for (; done < bytes && bytes < kWidth; ++done) {
        to[done] = from[done];
        asm volatile("" ::: "memory");
    }
}

}  // namespace test
