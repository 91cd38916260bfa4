// Fetching the device's descriptors. No length in them is trusted beyond the bytes that really came.
#include <algorithm>
#include <cstring>

#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/byte_reader.h"
#include "usbdriver/kernel/kernel_string.h"
#include "usbdriver/kernel/usb_request.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// Enough for most devices' configuration, so that one request does.
constexpr uint32_t kFirstConfigurationBufferSize = 1033;

// `length` is the size of the buffer going in and the bytes that came going out, 0 on failure.
NTSTATUS requestDescriptor(DEVICE_OBJECT* target, uint8_t type, uint8_t index, void* buffer, uint32_t& length) {
    const uint32_t capacity = length;
    length = 0;
    const UrbPtr urb = allocateUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    if (!urb) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
    request.DescriptorType = type;
    request.Index = index;
    request.TransferBuffer = buffer;
    request.TransferBufferLength = capacity;

    const NTSTATUS status = USB::sendAndWait(urb.get(), target);
    if (NT_SUCCESS(status)) {
        length = std::min<uint32_t>(request.TransferBufferLength, capacity);
    }
    return status;
}

// One configuration descriptor with all that belongs to it.
class ConfigurationBuffer {
public:
    // False only when memory is short. A transfer that fails leaves nothing to read.
    bool fetch(DEVICE_OBJECT* target, uint8_t index) {
        if (!request(target, index)) {
            return false;
        }
        if (mReceived > 0 && header().wTotalLength > mCapacity) {
            mCapacity = header().wTotalLength;
            if (!request(target, index)) {
                return false;
            }
        }
        // The USB stack will walk this descriptor by its total length too.
        header().wTotalLength = static_cast<USHORT>(std::min<uint32_t>(header().wTotalLength, mReceived));
        return true;
    }

    ByteReader reader() { return {mBytes.get(), header().wTotalLength}; }

private:
    bool request(DEVICE_OBJECT* target, uint8_t index) {
        mBytes = allocateArray<uint8_t>(mCapacity);
        mReceived = mCapacity;
        return mBytes && requestDescriptor(target, USB_CONFIGURATION_DESCRIPTOR_TYPE, index, mBytes.get(), mReceived) !=
                             STATUS_INSUFFICIENT_RESOURCES;
    }

    USB_CONFIGURATION_DESCRIPTOR& header() { return *reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(mBytes.get()); }

    PoolPtr<uint8_t[]> mBytes;
    uint32_t mCapacity = kFirstConfigurationBufferSize;
    uint32_t mReceived = 0;
};

}  // namespace

NTSTATUS ZkKernelDevice::readDeviceDescriptor(DeviceDescriptorBytes& descriptor) const {
    uint32_t length = descriptor.size();
    return requestDescriptor(m_pLowerDriver, USB_DEVICE_DESCRIPTOR_TYPE, 0, descriptor.data(), length);
}

// A device need not have names, so a failed request only leaves the text empty.
NTSTATUS ZkKernelDevice::readStringDescriptor(uint8_t index, std::span<char> text) const {
    if (text.empty()) {
        return STATUS_INVALID_PARAMETER;
    }
    std::ranges::fill(text, '\0');

    // The two header bytes take the place of one character, and the last one stays a terminator whatever comes.
    const size_t characters = text.size() + 2;
    const PoolPtr<WCHAR[]> descriptor = allocateArray<WCHAR>(characters);
    if (!descriptor) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    uint32_t length = (characters - 1) * sizeof(WCHAR);
    if (!NT_SUCCESS(requestDescriptor(m_pLowerDriver, USB_STRING_DESCRIPTOR_TYPE, index, descriptor.get(), length))) {
        return STATUS_SUCCESS;
    }
    const size_t bLength = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(descriptor.get())->bLength;
    descriptor[std::clamp<size_t>(bLength / sizeof(WCHAR), 1, characters - 1)] = L'\0';

    uint16_t ansiSize = 0;
    const PoolPtr<char[]> ansi(copyUnicodeToAnsi(&descriptor[1], ansiSize));
    if (ansi) {
        std::memcpy(text.data(), ansi.get(), std::min<size_t>(ansiSize, text.size() - 1));
    }
    return STATUS_SUCCESS;
}

NTSTATUS ZkKernelDevice::readDescriptors() {
    if (!isPassiveLevel()) {
        return STATUS_INVALID_LEVEL;
    }
    const KernelDispatchLock lock(*this);
    if (mbDeleted) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    mbDescriptorsRead = false;
    m_pDevice->discardConfigurations();

    const UsbDeviceDescriptorRecord& device = m_pDevice->mDeviceDescriptor;
    readStringDescriptor(device.iManufacturer, m_pDevice->mVendorName);
    readStringDescriptor(device.iProduct, m_pDevice->mProductName);

    const size_t failuresBefore = poolFailureCount();
    ConfigurationBuffer configuration;
    for (uint8_t index = 0; index < device.bNumConfigurations; ++index) {
        if (!configuration.fetch(m_pLowerDriver, index)) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ByteReader reader = configuration.reader();
        m_pDevice->fixupConfiguration(reader);
    }
    // The model leaves out what it has no memory for, and would pass for that of a device with fewer pipes or formats.
    if (poolFailureCount() != failuresBefore) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    mbDescriptorsRead = true;
    m_pDevice->initFixedFormats();
    return STATUS_SUCCESS;
}
