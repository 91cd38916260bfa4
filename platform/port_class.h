// The port-class audio interfaces, for both builds.
#pragma once

#include "platform/kernel.h"

// <portcls.h> names these without declaring them.
using TCHAR = char;
struct KSRTAUDIO_HWLATENCY;
struct KSRTAUDIO_HWREGISTER;

// In Microsoft's C++ ABI a method that returns a record, however small, gets a hidden pointer to it after `this` and
// returns that pointer. Our ABI would use a register, so IDmaChannel::PhysicalAddress is declared as it is called.
#define PhysicalAddress(...) *PhysicalAddress(PHYSICAL_ADDRESS* result)

#include <portcls.h>

#undef PhysicalAddress

// The value that <punknown.h> gives IID_IUnknown has its C0 in the wrong place.
inline constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
