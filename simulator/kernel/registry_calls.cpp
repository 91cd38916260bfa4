// The registry, as drivers reach it.
#include <algorithm>
#include <cstring>

#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"
#include "simulator/kernel/text.h"

using namespace sim;

namespace {

Registry& registry() {
    return machine().registry();
}

// Empty for a path that does not lie in the machine's hive.
std::string keyOf(std::span<const WCHAR> absolutePath) {
    // The trailing backslash is part of the prefix, so \Registry\Machine\System\X becomes
    // System\X. Backslashes at the end of the path are stripped first, so the hive's own root no
    // longer matches and also comes out empty.
    const std::string hive = R"(\REGISTRY\MACHINE\)";
    std::string path = narrow(absolutePath);
    while (path.ends_with('\\')) {
        path.pop_back();
    }
    return startsWithInAnyCase(path, hive) ? path.substr(hive.size()) : "";
}

std::string keyOf(ULONG relativeTo, PCWSTR path) {
    require((relativeTo & ~RTL_REGISTRY_OPTIONAL) == RTL_REGISTRY_ABSOLUTE, "the simulator knows absolute keys only");
    require(path != nullptr, "a registry call is given no path");
    return keyOf(charactersOf(path));
}

bool exists(const std::string& key) {
    // An empty key stands for a path outside the hive and must not reach the registry as a name.
    return !key.empty() && registry().hasKey(key);
}

// The handle is looked up in the process that the thread acts in at the moment, which an
// attachment changes. The answer refers to the string inside the key object, so it lasts only as
// long as that object does.
const std::string& keyOf(HANDLE handle) {
    const void* const object = objects().lookUp(handle, *scheduler().current().process, KernelMode);
    require(objects().kindOf(object) == ObjectKind::Key, "a registry call is given a handle that is no open key");
    return *static_cast<const std::string*>(object);
}

NTSTATUS query(const std::string& key, const RTL_QUERY_REGISTRY_TABLE& entry, void* context) {
    require(entry.QueryRoutine != nullptr && entry.Name != nullptr && (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) == 0,
            "the simulator knows only queries that name a value and have a routine");
    // This is a copy, so the bytes that the routine receives stay put even if it writes to the
    // same value meanwhile.
    std::optional<RegistryValue> value = registry().value(key, narrow(charactersOf(entry.Name)));
    const DriverCall call(entry.QueryRoutine);
    auto* const name = const_cast<WCHAR*>(entry.Name);
    if (value) {
        return entry.QueryRoutine(name, value->type, value->data.data(), value->data.size(), context,
                                  entry.EntryContext);
    }
    // A default is handed to the routine just as a stored value would be. Without one the routine
    // is not called, and the flag alone decides whether the missing value is an error.
    if (entry.DefaultType != REG_NONE) {
        return entry.QueryRoutine(name, entry.DefaultType, entry.DefaultData, entry.DefaultLength, context,
                                  entry.EntryContext);
    }
    return (entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) != 0 ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table, PVOID context,
                                PVOID /*environment*/) {
    const KernelCall call(PASSIVE_LEVEL);
    const std::string key = keyOf(relativeTo, path);
    NTSTATUS status = exists(key) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    // The table ends at an entry with neither routine nor name; an entry with just one of them
    // goes on to query, which objects. The first failure, be it the routine's own, leaves the
    // remaining entries unasked.
    for (; NT_SUCCESS(status) && (table->QueryRoutine != nullptr || table->Name != nullptr); ++table) {
        status = query(key, *table, context);
    }
    return status;
}

// This creates the key itself if need be, but none above it.
NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR name, ULONG type, PVOID data, ULONG length) {
    const KernelCall call(PASSIVE_LEVEL);
    const std::string key = keyOf(relativeTo, path);
    // For System\A\B this asks whether System\A exists, because setValue would otherwise create
    // every missing key on the way. In a path without a backslash, substr keeps the whole of it,
    // so such a key must itself exist already. An empty key fails here too.
    if (!exists(key.substr(0, key.rfind('\\')))) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    registry().setValue(key, narrow(charactersOf(name)), {type, {bytes, bytes + length}});
    return STATUS_SUCCESS;
}

NTSTATUS ZwOpenKey(PHANDLE handle, ACCESS_MASK /*access*/, POBJECT_ATTRIBUTES attributes) {
    const KernelCall call(PASSIVE_LEVEL);
    require(attributes->RootDirectory == nullptr, "the simulator knows absolute keys only");
    // The object behind a key handle is just the path. The registry is asked afresh at each use of
    // the handle.
    const auto key = std::make_shared<std::string>(keyOf(charactersOf(*attributes->ObjectName)));
    if (!exists(*key)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    objects().insert(ObjectKind::Key, key);
    *handle = objects().openHandle(key.get(), attributes);
    // The handle now holds the object, so the reference from its insertion is given up; closing
    // the handle can then free it.
    objects().dereference(key.get());
    return STATUS_SUCCESS;
}

NTSTATUS ZwEnumerateKey(HANDLE handle, ULONG index, KEY_INFORMATION_CLASS kind, PVOID buffer, ULONG length,
                        PULONG needed) {
    const KernelCall call(PASSIVE_LEVEL);
    require(kind == KeyBasicInformation, "the simulator knows a key's basic information only");
    // The list is built anew for each call. Once a caller has deleted subkey 0, the next one is at
    // index 0, so a loop that deletes as it goes must not advance its index.
    const std::vector<std::string> subkeys = registry().subkeys(keyOf(handle));
    if (index >= subkeys.size()) {
        return STATUS_NO_MORE_ENTRIES;
    }
    // The name starts here, 16 bytes in, and has no terminator. A subkey called Enum needs 16 + 8
    // = 24 bytes. A buffer of 20 receives the fixed part and two characters with
    // STATUS_BUFFER_OVERFLOW, and one of 15 receives nothing but the needed length.
    constexpr size_t kNameOffset = offsetof(KEY_BASIC_INFORMATION, Name);
    const std::vector<WCHAR> name = widen(subkeys[index]);
    KEY_BASIC_INFORMATION information = {};
    information.NameLength = name.size() * sizeof(WCHAR);
    *needed = kNameOffset + information.NameLength;
    if (length < kNameOffset) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, &information, kNameOffset);
    // The name may be cut here, but NameLength still tells its full length.
    std::memcpy(static_cast<uint8_t*>(buffer) + kNameOffset, name.data(), std::min(*needed, length) - kNameOffset);
    return *needed <= length ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS ZwDeleteKey(HANDLE handle) {
    const KernelCall call(PASSIVE_LEVEL);
    const std::string& key = keyOf(handle);
    // deleteKey erases a single path, so subkeys would be left in the map without their parent.
    if (!registry().subkeys(key).empty()) {
        return STATUS_CANNOT_DELETE;
    }
    // The reference leads into the handle's object and not into the registry's map, so erasing the
    // entry does not disturb it. The handle stays open and must still be closed.
    registry().deleteKey(key);
    return STATUS_SUCCESS;
}
