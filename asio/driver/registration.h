// Writes and removes the registry entries by which COM and ASIO hosts find the driver.
#pragma once

#include <cstdint>

#include "platform/win32.h"

// The user is shown these numbers.
enum class RegistrationResult : int32_t {
    Done = 0,
    ModuleNotLoaded = -101,
    NoModulePath = -102,
    NoClassIdText = -103,
    NoAnsiClassIdText = -104,
    RegistryRefused = -105,
};

RegistrationResult registerAsioDriver(REFCLSID classId, const char* moduleFileName, const char* driverName,
                                      const char* description, const char* threadingModel);
RegistrationResult unregisterAsioDriver(REFCLSID classId, const char* moduleFileName, const char* driverName);
