// What the DLL knows about itself: its class, its module, its version and where its settings lie.
#pragma once

#include "platform/win32.h"

// Also the interface ID under which the driver object answers IASIO.
constexpr CLSID kDriverClassId = {0xC8A28E34, 0x621D, 0x4D92, {0x83, 0xB5, 0x2C, 0xE2, 0x5F, 0xD7, 0x59, 0xB3}};

constexpr char kModuleFileName[] = "yrtz3u_x64.dll";

// Under HKEY_LOCAL_MACHINE; hosts look for their drivers here.
constexpr char kAsioKeyPath[] = "SOFTWARE\\ASIO";

// Kept by the DLL's entry point.
void setModuleHandle(HINSTANCE module);
HINSTANCE moduleHandle();

// The file version as "major.minor.build", or empty for good if the version resource cannot be read.
const char* driverVersionText();

// Under HKEY_LOCAL_MACHINE and inside the driver's own key, so registering anew forgets the settings.
const char* settingsKeyPath();
