// The names under which a device is shown to the user.
#pragma once

#include <array>

#include "shared/device_id.h"

using DisplayName = std::array<char, 256>;

// Completes the texts of the string descriptors, and replaces those of products that name only their chip.
void fillDisplayNames(DisplayName& vendor, DisplayName& product, DeviceId id);
