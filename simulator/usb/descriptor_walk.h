// Walks a configuration's descriptors as the USB stack does: it believes the total length, and stops at the first
// descriptor that does not fit.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/kernel.h"

namespace sim {

std::span<const uint8_t> bytesOf(const USB_CONFIGURATION_DESCRIPTOR& configuration);

const USB_INTERFACE_DESCRIPTOR* findInterface(std::span<const uint8_t> descriptors,
                                              const std::function<bool(const USB_INTERFACE_DESCRIPTOR&)>& matches);

// As many of the setting's endpoints as it announces, or fewer if they are not there.
std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpointsOf(std::span<const uint8_t> descriptors,
                                                        const USB_INTERFACE_DESCRIPTOR& setting);

}  // namespace sim
