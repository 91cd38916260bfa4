/*
 * Answers what a product can do from one constant table that is searched by device id. Each public
 * predicate either asks whether the product has a row or goes through hasTrait to test one bit of
 * that row, so a product without a row gets false from all of them. The two protocol predicates
 * also need a high-speed connection; the other answers hold at either speed.
 */
#include "shared/product_lists.h"

namespace {

// A row without traits still counts, because isVendorRequestProduct looks only for the row.
constexpr uint8_t kNoTraits = 0;
// One bit for each trait, so that a row can combine them. No row has both protocol bits.
constexpr uint8_t kBulkProtocol = 1 << 0;
constexpr uint8_t kIsocProtocol = 1 << 1;
constexpr uint8_t kMidiPort = 1 << 2;
// Marks a lack, so false for a product without a row does not show that it has such an input.
constexpr uint8_t kNoDigitalInput = 1 << 3;

struct ProductTraits {
    DeviceId id;
    uint8_t traits;
};

// A row added for any trait also makes its product a vendor-request product. The rows ascend by
// vendor and product number, and no id appears twice.
constexpr ProductTraits kVendorRequestProducts[] = {
    {{0x0562, 0x03EB}, kIsocProtocol | kMidiPort | kNoDigitalInput},
    {{0x0644, 0x800E}, kMidiPort | kNoDigitalInput},
    {{0x0644, 0x800F}, kIsocProtocol | kMidiPort},
    {{0x0644, 0x8017}, kIsocProtocol | kMidiPort},
    {{0x0644, 0x801E}, kIsocProtocol | kNoDigitalInput},
    {{0x0644, 0x8020}, kIsocProtocol | kMidiPort},
    {{0x0644, 0x8021}, kMidiPort | kNoDigitalInput},
    {{0x0644, 0x8025}, kIsocProtocol},
    {{0x0644, 0x8030}, kIsocProtocol | kMidiPort},
    {{0x0644, 0x8034}, kIsocProtocol | kMidiPort | kNoDigitalInput},
    {{0x0644, 0x8035}, kIsocProtocol | kMidiPort},
    {{0x0A4A, 0x0002}, kMidiPort},
    {{0x0A4A, 0x0003}, kBulkProtocol | kMidiPort},
    {{0x0A4A, 0x5B01}, kIsocProtocol | kMidiPort},
    {{0x0A4A, 0xAFFE}, kBulkProtocol | kMidiPort},
    {{0x0A4A, 0xC0D1}, kNoTraits},
    {{0x0A4A, 0xCF00}, kBulkProtocol | kMidiPort},
    {{0x0A4A, 0xD064}, kBulkProtocol | kMidiPort},
    {{0x0A4A, 0xDA01}, kBulkProtocol | kMidiPort},
    {{0x0A4A, 0xFF01}, kBulkProtocol | kMidiPort},
    {{0x0A4A, 0xFF4D}, kBulkProtocol | kMidiPort},
    {{0x0A4A, 0xFFDB}, kBulkProtocol | kMidiPort | kNoDigitalInput},
    {{0x0A4A, 0xFFDD}, kBulkProtocol | kMidiPort},
    {{0x0A92, 0x0111}, kBulkProtocol | kMidiPort},
    {{0x0CCD, 0x0034}, kMidiPort | kNoDigitalInput},
    {{0x1210, 0x0018}, kIsocProtocol | kMidiPort},
    {{0x1210, 0x0019}, kIsocProtocol | kMidiPort},
    {{0x1210, 0x001A}, kIsocProtocol | kMidiPort | kNoDigitalInput},
    {{0x1346, 0x100A}, kNoDigitalInput},
    {{0x13B2, 0x0030}, kIsocProtocol | kNoDigitalInput},
    {{0x15E4, 0x0040}, kIsocProtocol | kMidiPort | kNoDigitalInput},
    {{0x15E4, 0x0070}, kIsocProtocol | kNoDigitalInput},
    {{0x15E4, 0x0071}, kIsocProtocol | kMidiPort | kNoDigitalInput},
    {{0x15E4, 0x0074}, kIsocProtocol | kMidiPort | kNoDigitalInput},
    {{0x15E4, 0x0075}, kIsocProtocol | kMidiPort | kNoDigitalInput},
    {{0x15E4, 0x0078}, kIsocProtocol | kMidiPort | kNoDigitalInput},
    {{0x15E4, 0x0079}, kIsocProtocol | kMidiPort | kNoDigitalInput},
    {{0x170B, 0x0020}, kNoDigitalInput},
    {{0x170B, 0x0021}, kNoDigitalInput},
    {{0x1A4E, 0x7011}, kMidiPort | kNoDigitalInput},
    {{0x1A4E, 0x7021}, kMidiPort | kNoDigitalInput},
    {{0x1ACC, 0x0102}, kBulkProtocol | kMidiPort},
    {{0x1ACC, 0x0103}, kBulkProtocol | kMidiPort},
    {{0x200C, 0x1005}, kBulkProtocol | kMidiPort | kNoDigitalInput},
    {{0x200C, 0x1006}, kBulkProtocol | kMidiPort},
    {{0x200C, 0x1009}, kBulkProtocol | kMidiPort | kNoDigitalInput},
    {{0x200C, 0x100A}, kBulkProtocol | kMidiPort | kNoDigitalInput},
    {{0x200C, 0x1019}, kBulkProtocol | kMidiPort | kNoDigitalInput},
};

// The row for 0x0A4A, 0xFFDB holds 1 + 4 + 8 = 13: kMidiPort gives 13 & 4 = 4 and so true,
// kIsocProtocol gives 13 & 2 = 0 and so false.
bool hasTrait(DeviceId id, uint8_t trait) {
    const ProductTraits* product = findProduct(kVendorRequestProducts, id);
    return product != nullptr && (product->traits & trait) != 0;
}

}  // namespace

bool isBulkProtocolProduct(DeviceId id, bool highSpeed) {
    return highSpeed && hasTrait(id, kBulkProtocol);
}

bool isIsocProtocolProduct(DeviceId id, bool highSpeed) {
    return highSpeed && hasTrait(id, kIsocProtocol);
}

// Tests for the row and not for a bit, so 0x0A4A, 0xC0D1 with its kNoTraits is included.
bool isVendorRequestProduct(DeviceId id) {
    return findProduct(kVendorRequestProducts, id) != nullptr;
}

bool hasMidiPort(DeviceId id) {
    return hasTrait(id, kMidiPort);
}

bool hasNoDigitalInput(DeviceId id) {
    return hasTrait(id, kNoDigitalInput);
}
