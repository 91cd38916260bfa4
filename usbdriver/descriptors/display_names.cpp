/*
 * Puts general words in place of empty texts first and applies the table last, so a fixed name
 * wins over both.
 */
#include "usbdriver/descriptors/display_names.h"

#include <algorithm>
#include <string_view>

namespace {

// Null keeps the device's own text.
struct FixedNames {
    DeviceId id;
    const char* vendor;
    const char* product;
};

constexpr FixedNames kFixedNames[] = {
    {{0x0DBA, 0x1000}, nullptr, "Quill"},       {{0x1290, 0x2100}, "tarvix", "Ombrel"},
    {{0x0C45, 0x17EF}, "", "Corvid Deck"},      {{0x0C45, 0x17FD}, "Fernhold", "Nilo 5.1 USB"},
    {{0x0CCD, 0x0028}, "Skarvo", "Pellin 5.1"}, {{0x06F8, 0xC000}, "Mordane", "Tessel Pocket"},
};

// Clearing the whole array first ends the new text and removes the tail of a longer old one. The
// text must be shorter than the 256 characters of the array.
void assign(DisplayName& name, const char* text) {
    if (text != nullptr) {
        name = {};
        std::ranges::copy(std::string_view(text), name.begin());
    }
}

}  // namespace

void fillDisplayNames(DisplayName& vendor, DisplayName& product, DeviceId id) {
    if (vendor.front() == '\0') {
        assign(vendor, "Unknown vendor");
    }
    if (product.front() == '\0') {
        assign(product, "USB Device");
    }
    // For 0x0DBA, 0x1000 only the product is replaced.
    if (const FixedNames* fixed = findProduct(kFixedNames, id)) {
        assign(vendor, fixed->vendor);
        assign(product, fixed->product);
    }
}
