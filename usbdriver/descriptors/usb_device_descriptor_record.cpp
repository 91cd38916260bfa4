/*
 * Copies the 16 bytes behind a device descriptor's 2-byte header straight over the record, whose
 * fields must therefore match the descriptor's layout.
 */
#include "usbdriver/descriptors/usb_device_descriptor_record.h"

#include <cstring>

#include "usbdriver/descriptors/descriptor_bytes.h"

void UsbDeviceDescriptorRecord::parse(ByteReader& reader) {
    constexpr size_t kHeaderSize = 2;
    clear();
    const DescriptorBytes descriptor(reader);
    if (descriptor.is(DescriptorType::Device, kHeaderSize + sizeof(*this))) {
        std::memcpy(this, descriptor.bytes().data() + kHeaderSize, sizeof(*this));
    }
}
