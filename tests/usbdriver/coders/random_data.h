/*
 * Makes random test data from a generator that the caller seeds and passes on, so that the same
 * seed and order of calls give the same data again.
 */
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace test {

inline std::vector<uint8_t> randomBytes(size_t count, std::mt19937& random) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        // The assignment keeps the low eight bits of the draw.
        byte = random();
    }
    return bytes;
}

// One sample in four is an extreme.
inline std::vector<uint32_t> randomSamples(size_t count, std::mt19937& random) {
    constexpr uint32_t kExtremes[] = {0, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 0x00000100, 0x000000FF};
    std::vector<uint32_t> samples(count);
    for (uint32_t& sample : samples) {
        sample = random() % 4 == 0 ? kExtremes[random() % std::size(kExtremes)] : random();
    }
    return samples;
}

}  // namespace test
