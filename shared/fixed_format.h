// One of the whole formats to which a product is bound, as clients read it with a property request.
#pragma once

#include <cstddef>
#include <cstdint>

struct FixedFormat {
    uint32_t rate = 0;
    uint32_t inChannels = 0;
    uint32_t inResolution = 0;
    uint32_t outChannels = 0;
    uint32_t outResolution = 0;
};

static_assert(sizeof(FixedFormat) == 20 && offsetof(FixedFormat, inChannels) == 4 &&
              offsetof(FixedFormat, outChannels) == 12);
