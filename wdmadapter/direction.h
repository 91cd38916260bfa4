// Which way the samples of a stream, a pin or a DMA channel go.
#pragma once

#include <cstdint>

enum class Direction : uint8_t { Capture, Render };
