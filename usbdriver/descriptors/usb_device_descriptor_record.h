// The device descriptor without its length and type bytes. ZkDevice keeps one from the device's start on, and clients
// can ask for it as it stands.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/device_id.h"

class ByteReader;

struct UsbDeviceDescriptorRecord {
    // Anything but a whole device descriptor leaves the record zero, which names no product.
    void parse(ByteReader& reader);
    void clear() { *this = {}; }

    DeviceId deviceId() const { return {idVendor, idProduct}; }

    uint16_t bcdUSB = 0;
    uint8_t bDeviceClass = 0;
    uint8_t bDeviceSubClass = 0;
    uint8_t bDeviceProtocol = 0;
    uint8_t bMaxPacketSize0 = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
    uint8_t bNumConfigurations = 0;
};

static_assert(sizeof(UsbDeviceDescriptorRecord) == 16 && offsetof(UsbDeviceDescriptorRecord, idVendor) == 6 &&
              offsetof(UsbDeviceDescriptorRecord, iManufacturer) == 12);
