// The port-class audio interfaces, for both builds.
#pragma once

#include "platform/kernel.h"

// <portcls.h> names these without declaring them.
using TCHAR = char;
struct KSRTAUDIO_HWLATENCY;
struct KSRTAUDIO_HWREGISTER;

// clang-format off
#include "begin_kernel_headers.h"
#include <portcls.h>
#include "end_kernel_headers.h"
// clang-format on
