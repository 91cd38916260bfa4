// The device interface by which user mode finds the USB driver. Include it after the platform's header.
#pragma once

#include <guiddef.h>

inline constexpr GUID ZK_DEVICE_INTERFACE_GUID = {
    0xC6C8658A, 0x713C, 0x4C22, {0x9A, 0x98, 0xA0, 0x00, 0x68, 0x8C, 0x74, 0x93}};
