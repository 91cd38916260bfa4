// The driver's place in the registry, and access to it by absolute key path. PASSIVE_LEVEL only: the callers see to it.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

inline constexpr WCHAR kServiceKey[] = L"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\YR_TZ3_USB_USB";
inline constexpr WCHAR kParametersKey[] =
    L"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\YR_TZ3_USB_USB\\Parameters";
inline constexpr WCHAR kMmeParametersKey[] =
    L"\\REGISTRY\\Machine\\System\\CurrentControlSet\\SERVICES\\YR_TZ3_USB_USB\\Parameters\\MME";

// Set under the service key by the installer and by the firmware updater, for the next device that is added.
inline constexpr WCHAR kDriverSetupActiveValue[] = L"DRIVERSETUPACTIVE";
inline constexpr WCHAR kFirmwareUpdaterValue[] = L"FWUPDATER";

// The service key as the system named it at load; empty when it named none. Written once, by DriverEntry.
inline constexpr uint32_t kRegistryPathCharacters = 1024;
extern WCHAR gRegistryPath[kRegistryPathCharacters];

// Answers the default when the value is missing, is no REG_DWORD or cannot be read. A null path or name, as a
// KernelUnicodeString without a buffer gives, counts as a failure here and below.
int32_t registryGetLong(const WCHAR* keyPath, const WCHAR* valueName, int32_t defaultValue);

// Creates the key when its parent exists.
NTSTATUS registrySetLong(const WCHAR* keyPath, const WCHAR* valueName, int32_t value);

// Deletes the key and all keys below it, as far as it can.
void deleteRegistryKeyTree(const WCHAR* keyPath);
