/*
 * Cuts a block of descriptors into spans by the length byte that each starts with, and finds
 * interfaces and their endpoints among them. Nothing is copied: the results point into the
 * caller's bytes and last only as long as those do.
 */
#include "simulator/usb/descriptor_walk.h"

#include "simulator/usb/usb_device.h"

namespace sim {
namespace {

// Takes the first descriptor off the rest. Empty if there is no whole one.
std::span<const uint8_t> takeDescriptor(std::span<const uint8_t>& rest) {
    // A length below 2 could not cover its own length and type bytes, and 0 would keep the walk on
    // one spot for ever.
    if (rest.size() < 2 || rest[0] < 2 || rest[0] > rest.size()) {
        return {};
    }
    const std::span<const uint8_t> descriptor = rest.first(rest[0]);
    rest = rest.subspan(descriptor.size());
    return descriptor;
}

template <typename Descriptor>
const Descriptor* as(std::span<const uint8_t> descriptor, uint8_t type) {
    // Needs a descriptor that is not empty. A longer one still fits: 9 bytes can be read as the
    // 7-byte endpoint struct.
    const bool fits = descriptor[1] == type && descriptor.size() >= sizeof(Descriptor);
    return fits ? reinterpret_cast<const Descriptor*>(descriptor.data()) : nullptr;
}

}  // namespace

std::span<const uint8_t> bytesOf(const USB_CONFIGURATION_DESCRIPTOR& configuration) {
    return {&configuration.bLength, configuration.wTotalLength};
}

const USB_INTERFACE_DESCRIPTOR* findInterface(std::span<const uint8_t> descriptors,
                                              const std::function<bool(const USB_INTERFACE_DESCRIPTOR&)>& matches) {
    for (auto next = takeDescriptor(descriptors); !next.empty(); next = takeDescriptor(descriptors)) {
        const auto* const candidate = as<USB_INTERFACE_DESCRIPTOR>(next, kInterfaceDescriptor);
        if (candidate != nullptr && matches(*candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpointsOf(std::span<const uint8_t> descriptors,
                                                        const USB_INTERFACE_DESCRIPTOR& setting) {
    // The setting must lie inside the descriptors, for its offset is the distance of the two
    // addresses: at offset 9 with length 9, the walk goes on at 18.
    std::span<const uint8_t> rest = descriptors.subspan(&setting.bLength - descriptors.data() + setting.bLength);
    std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
    while (endpoints.size() < setting.bNumEndpoints) {
        const std::span<const uint8_t> next = takeDescriptor(rest);
        // Any further interface descriptor, even an alternate setting, ends this setting's
        // endpoints.
        if (next.empty() || next[1] == kInterfaceDescriptor) {
            break;
        }
        if (const auto* const endpoint = as<USB_ENDPOINT_DESCRIPTOR>(next, kEndpointDescriptor)) {
            endpoints.push_back(endpoint);
        }
    }
    return endpoints;
}

}  // namespace sim
