// One of the ways by which an application reaches the device. Making one opens it; the run's own thread calls all this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulator/host/programme.h"

namespace sim {

// The stream as the application sees it.
struct RoadFormat {
    // What the driver reports, in frames.
    struct Latency {
        uint32_t input = 0;
        uint32_t output = 0;
    };

    std::string driver;
    uint32_t rate = 0;
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    uint32_t periodFrames = 0;
    // What the application's samples can hold.
    uint32_t bits = 0;
    std::optional<Latency> latency;
};

class Road {
public:
    virtual ~Road() = default;

    virtual RoadFormat format() const = 0;

    // Plays the programme from its first frame until the road is destroyed.
    virtual void start(const Programme& programme) = 0;

    // The input that has come since the last call: whole frames of left-justified samples.
    virtual std::vector<int32_t> collectInput() = 0;
};

}  // namespace sim
