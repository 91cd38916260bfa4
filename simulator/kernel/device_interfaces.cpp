/*
 * Keeps the interfaces by which programs find a device. Registration builds a link from the
 * device's instance path and the class GUID and records it; IoSetDeviceInterfaceState finds the
 * record by that link and switches it on or off. The records hold the user-mode spelling, so the
 * two kernel routines swap the prefix on the way out and in.
 */
#include <algorithm>
#include <cstring>

#include "simulator/kernel/machine.h"
#include "simulator/kernel/text.h"

namespace sim {
namespace {

// One link has two spellings.
constexpr std::string_view kUserPrefix = R"(\\?\)";
constexpr std::string_view kKernelPrefix = R"(\??\)";

std::string textOf(const GUID& guid) {
    std::string text = '{' + hex(guid.Data1, 8) + '-' + hex(guid.Data2, 4) + '-' + hex(guid.Data3, 4);
    for (size_t index = 0; index < std::size(guid.Data4); ++index) {
        // The dashes before the first and third byte give the usual 8-4-4-4-12 grouping.
        text += (index == 0 || index == 2 ? "-" : "") + hex(guid.Data4[index], 2);
    }
    return text + '}';
}

}  // namespace

std::string PlugAndPlay::registerInterface(DeviceNode& node, const GUID& interfaceClass) {
    std::string instance = node.instancePath;
    // A backslash would split the link into several path components, so `USB\A\1` becomes
    // `USB#A#1`.
    std::ranges::replace(instance, '\\', '#');
    std::string path = std::string(kUserPrefix) + instance + '#' + textOf(interfaceClass);
    const DeviceInterface* const known = findInterface(path);
    // Registering again for the same node keeps the one record and its enabled state. If the path
    // is known for another node, a new record is added, which findInterface meets first.
    if (known == nullptr || known->node != &node) {
        mInterfaces.push_back({interfaceClass, &node, path});
    }
    return path;
}

DeviceInterface* PlugAndPlay::findInterface(const std::string& path) {
    const auto found = std::find_if(mInterfaces.rbegin(), mInterfaces.rend(), [&](const DeviceInterface& known) {
        // The backslash on both sides makes only whole components match: the link followed by
        // `\wave` finds its record, but the link followed by `x` does not.
        return startsWithInAnyCase(path + '\\', known.path + '\\');
    });
    return found != mInterfaces.rend() ? &*found : nullptr;
}

std::vector<DeviceInterface> PlugAndPlay::interfaces(const GUID& interfaceClass) const {
    std::vector<DeviceInterface> found;
    std::ranges::copy_if(mInterfaces, std::back_inserter(found), [&](const DeviceInterface& known) {
        return known.enabled && known.node->state == DeviceState::Started &&
               std::memcmp(&known.interfaceClass, &interfaceClass, sizeof(GUID)) == 0;
    });
    return found;
}

}  // namespace sim

using namespace sim;

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT device, const GUID* interfaceClass, PUNICODE_STRING /*reference*/,
                                   PUNICODE_STRING link) {
    const KernelCall call(PASSIVE_LEVEL);
    DeviceNode* const node = machine().plugAndPlay().nodeOf(device);
    if (node == nullptr || node->physicalDevice != device) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const std::string path = machine().plugAndPlay().registerInterface(*node, *interfaceClass);
    return allocateString(*link, std::string(kKernelPrefix) + path.substr(kUserPrefix.size()));
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable) {
    const KernelCall call(PASSIVE_LEVEL);
    const std::string name = narrow(charactersOf(*link));
    DeviceInterface* const known =
        name.starts_with(kKernelPrefix)
            ? machine().plugAndPlay().findInterface(std::string(kUserPrefix) + name.substr(kKernelPrefix.size()))
            : nullptr;
    if (known == nullptr || (!enable && !known->enabled)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // Enabling twice yields STATUS_OBJECT_NAME_EXISTS, which NT_SUCCESS still counts as a success.
    return std::exchange(known->enabled, enable != 0) && enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_SUCCESS;
}
