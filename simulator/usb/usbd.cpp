// What drivers import from usbd.sys.
#include <algorithm>

#include "simulator/kernel/kernel_call.h"
#include "simulator/usb/descriptor_walk.h"

extern "C" {

// Each of the five numbers may be -1, which matches anything. Interface 1 with four times -1, for
// example, finds the first alternate setting of interface 1, whatever its class.
PUSB_INTERFACE_DESCRIPTOR NTAPI USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition, LONG InterfaceNumber,
    LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass, LONG InterfaceProtocol) {
    const sim::KernelCall call(APC_LEVEL);
    const auto is = [](LONG wanted, UCHAR value) { return wanted == -1 || wanted == value; };
    // StartPosition does not move the start of the walk, it only rules out descriptors at lower
    // addresses. One that lies exactly there still matches, so a caller who wants the next match
    // must pass a position beyond the last.
    const auto matches = [&](const USB_INTERFACE_DESCRIPTOR& candidate) {
        return &candidate >= StartPosition && is(InterfaceNumber, candidate.bInterfaceNumber) &&
               is(AlternateSetting, candidate.bAlternateSetting) && is(InterfaceClass, candidate.bInterfaceClass) &&
               is(InterfaceSubClass, candidate.bInterfaceSubClass) &&
               is(InterfaceProtocol, candidate.bInterfaceProtocol);
    };
    return const_cast<USB_INTERFACE_DESCRIPTOR*>(sim::findInterface(sim::bytesOf(*ConfigurationDescriptor), matches));
}

PURB NTAPI USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                             PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    const sim::KernelCall call(DISPATCH_LEVEL);
    constexpr ULONG kPoolTag = 0x44425355;  // "USBD"
    size_t count = 0;
    // Counts only what precedes the first interface, since the loop adds a whole entry for each
    // one, sized by its endpoints. A null InterfaceDescriptor ends the list.
    size_t size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    for (; InterfaceList[count].InterfaceDescriptor != nullptr; ++count) {
        size += GET_USBD_INTERFACE_SIZE(InterfaceList[count].InterfaceDescriptor->bNumEndpoints);
    }
    // A short list needs less than a full URB, but the block is never smaller than one, so code
    // may treat it as any URB. The header's Length still tells the smaller size.
    const size_t allocated = std::max(size, sizeof(URB));
    // Length has 16 bits, so a request of more than 65535 bytes gets null, just as when the pool
    // is empty.
    auto* const urb =
        static_cast<URB*>(size <= UINT16_MAX ? ExAllocatePoolWithTag(NonPagedPoolNx, allocated, kPoolTag) : nullptr);
    if (urb == nullptr) {
        return nullptr;
    }
    std::memset(urb, 0, allocated);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;

    auto* next = reinterpret_cast<uint8_t*>(&urb->UrbSelectConfiguration.Interface);
    for (USBD_INTERFACE_LIST_ENTRY& entry : std::span(InterfaceList, count)) {
        const USB_INTERFACE_DESCRIPTOR& descriptor = *entry.InterfaceDescriptor;
        // The caller's list gets pointers into the URB, which are good only as long as the URB is.
        // The entries lie back to back, each found by the Length of the one before.
        entry.Interface = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(next);
        entry.Interface->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(descriptor.bNumEndpoints));
        entry.Interface->InterfaceNumber = descriptor.bInterfaceNumber;
        entry.Interface->AlternateSetting = descriptor.bAlternateSetting;
        entry.Interface->NumberOfPipes = descriptor.bNumEndpoints;
        next += entry.Interface->Length;
    }
    return urb;
}
}
