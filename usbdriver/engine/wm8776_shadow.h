// What the driver has written to the registers of one WM8776 codec, which cannot be read back. ZkDevice owns one for
// each codec and uses it under the dispatch lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct WM8776Shadow {
    static constexpr size_t kMaxCodecs = 2;
    static constexpr size_t kRegisterCount = 24;

    std::array<uint32_t, kRegisterCount> values{};
    // Whether the register has been given a value.
    std::array<bool, kRegisterCount> loaded{};
};
