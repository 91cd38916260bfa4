// What a real thread can ask of the simulated kernel. Statuses are NTSTATUS values, and with no machine running every
// call fails as it would with the device gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "simulator/kernel/clock.h"

// NOLINTNEXTLINE(bugprone-forward-declaration-namespace): Win32's headers and the kernel's both define it.
struct _GUID;

namespace sim {

struct PresentInterface {
    std::string path;
    uint32_t deviceInstance = 0;
};

std::vector<PresentInterface> listInterfaces(const _GUID& interfaceClass);
int32_t openDevice(const std::string& path, void*& handle);
int32_t controlDevice(void* handle, uint32_t code, const void* input, size_t inputLength, void* output,
                      size_t outputLength, size_t& answered);
int32_t closeDevice(void* handle);
bool isDeviceHandle(const void* handle);
bool sleepInVirtualTime(Duration duration);
// Enables or disables one privilege of the process's token, by Windows' number. False if the token does not hold it.
bool adjustPrivilege(int32_t privilege, bool enable);

}  // namespace sim
