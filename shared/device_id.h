// The USB vendor and product ID pair by which all product knowledge is keyed, and the two ways of asking a table
// about a product. Plain data, usable anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct DeviceId {
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;

    constexpr DeviceId() = default;
    constexpr DeviceId(uint16_t vendor, uint16_t product) : idVendor(vendor), idProduct(product) {}

    constexpr bool operator==(const DeviceId&) const = default;

    constexpr bool equals(uint16_t vendor, uint16_t product) const { return *this == DeviceId(vendor, product); }

    constexpr bool isOneOf(std::span<const DeviceId> products) const {
        for (const DeviceId product : products) {
            if (product == *this) {
                return true;
            }
        }
        return false;
    }
};

static_assert(sizeof(DeviceId) == 4 && offsetof(DeviceId, idProduct) == 2);

// The first row of a product table whose `id` is the given one, or null.
template <typename Row, size_t kRows>
constexpr const Row* findProduct(const Row (&table)[kRows], DeviceId id) {
    for (const Row& row : table) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}
