/*
 * Reads and writes single REG_DWORD values by absolute path, and deletes whole key trees. A read
 * runs through a one-entry query table, whose callback takeDword checks type and size before it
 * copies. Deletion is a recursion between two functions: deleteRegistryKeyTree opens a key, and
 * deleteSubkeys calls it again for each child it can name. The key itself goes last.
 */
#include "usbdriver/kernel/registry.h"

#include <array>
#include <cstring>

#include "shared/kernel/pool.h"
#include "usbdriver/kernel/kernel_string.h"

WCHAR gRegistryPath[kRegistryPathCharacters];

namespace {

constexpr ULONG kAbsoluteAndOptional = RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL;
constexpr uint32_t kQueryPathCharacters = 512;
constexpr ULONG kSubkeyInformationSize = 536;

// A direct query would let the stored value decide how many bytes are written to the result, so look at it first.
NTSTATUS NTAPI takeDword(WCHAR* /*name*/, ULONG type, void* data, ULONG size, void* /*context*/, void* result) {
    // The failure status ends the query and comes back from RtlQueryRegistryValues, so
    // registryGetLong falls back to its default. A REG_QWORD of 8 bytes ends here.
    if (type != REG_DWORD || size != sizeof(int32_t)) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    std::memcpy(result, data, sizeof(int32_t));
    return STATUS_SUCCESS;
}

NTSTATUS queryDword(const WCHAR* keyPath, const WCHAR* valueName, int32_t& value) {
    FixedUnicodeString<kQueryPathCharacters> path;
    if (valueName == nullptr || !path.assign(keyPath)) {
        return STATUS_INVALID_PARAMETER;
    }

    // For a missing value the system calls takeDword with this copy, so the result keeps the
    // number it came in with.
    int32_t defaultValue = value;
    // The empty second entry ends the table.
    std::array<RTL_QUERY_REGISTRY_TABLE, 2> table{};
    table[0].QueryRoutine = takeDword;
    // Without this flag a REG_MULTI_SZ would arrive as separate strings instead of under its
    // stored type.
    table[0].Flags = RTL_QUERY_REGISTRY_NOEXPAND;
    table[0].Name = const_cast<WCHAR*>(valueName);
    table[0].EntryContext = &value;
    table[0].DefaultType = REG_DWORD;
    table[0].DefaultData = &defaultValue;
    table[0].DefaultLength = sizeof defaultValue;
    return RtlQueryRegistryValues(kAbsoluteAndOptional, path.buffer(), table.data(), nullptr, nullptr);
}

// A subkey's record, whose name ends in a NUL; null past the last subkey or when the name is too long.
PoolPtr<KEY_BASIC_INFORMATION> enumerateSubkey(HANDLE key, ULONG index) {
    // ZwEnumerateKey writes the name without a NUL, so the zeroed buffer supplies it. A record of
    // 534 bytes still leaves one zero WCHAR at the end, while one that fills all 536 is refused.
    auto subkey = allocateZeroed<KEY_BASIC_INFORMATION>(kSubkeyInformationSize);
    ULONG size = 0;
    if (!subkey ||
        !NT_SUCCESS(ZwEnumerateKey(key, index, KeyBasicInformation, subkey.get(), kSubkeyInformationSize, &size)) ||
        size >= kSubkeyInformationSize) {
        return nullptr;
    }
    return subkey;
}

// Goes from the last subkey to the first, since a deletion renumbers those behind it.
void deleteSubkeys(HANDLE key, const WCHAR* keyPath) {
    ULONG count = 0;
    while (enumerateSubkey(key, count)) {
        ++count;
    }
    // With three subkeys the count is 3 and the indexes 2, 1 and 0 are deleted in that order.
    while (count > 0) {
        const PoolPtr<KEY_BASIC_INFORMATION> subkey = enumerateSubkey(key, --count);
        KernelUnicodeString path(kRegistryPathCharacters);
        // A child whose path cannot be built is left in place, and then the parent's own deletion
        // fails as well.
        if (subkey && path.append(keyPath) && path.append(L"\\") && path.append(subkey->Name)) {
            deleteRegistryKeyTree(path.buffer());
        }
    }
}

}  // namespace

int32_t registryGetLong(const WCHAR* keyPath, const WCHAR* valueName, int32_t defaultValue) {
    int32_t value = defaultValue;
    if (!NT_SUCCESS(queryDword(keyPath, valueName, value))) {
        DbgPrint("WARNING registryGetLong failed %ws %ws default:%d\n", keyPath, valueName, defaultValue);
        return defaultValue;
    }
    return value;
}

NTSTATUS registrySetLong(const WCHAR* keyPath, const WCHAR* valueName, int32_t value) {
    // Preset to a failure, so that null arguments take the same warning path as a failed write.
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (keyPath != nullptr && valueName != nullptr) {
        status = RtlWriteRegistryValue(kAbsoluteAndOptional, keyPath, valueName, REG_DWORD, &value, sizeof value);
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("WARNING registrySetLong failed %ws %ws value:%d error:%08X\n", keyPath, valueName, value, status);
    }
    return status;
}

void deleteRegistryKeyTree(const WCHAR* keyPath) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, keyPath);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes))) {
        return;
    }
    // The children have to go first, since ZwDeleteKey refuses a key that still has subkeys.
    deleteSubkeys(key, keyPath);
    ZwDeleteKey(key);
    ZwClose(key);
}
