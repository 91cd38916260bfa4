// The version that the three binaries report, and the number by which they recognise one another.
#pragma once

#include <cstdint>

// Binaries work together only when this number is the same in both. Stored mixer settings carry it too.
constexpr uint32_t ZK_INTERFACE_VERSION = 2092800;

// Major, minor and build number, from the top byte down.
constexpr uint32_t ZK_DRIVER_VERSION = 0x02091C00;

constexpr char kDriverVersionText[] = "v2.9.28.0";
