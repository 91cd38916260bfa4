#include "asio/driver/device_interfaces.h"

#include <memory>
#include <optional>

#include "platform/win32.h"

#include <setupapi.h>

#include "shared/device_interface.h"

namespace {

struct DeviceSetDestroyer {
    void operator()(HDEVINFO set) const { SetupDiDestroyDeviceInfoList(set); }
};

std::optional<DeviceInterface> readDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& entry) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &entry, nullptr, 0, &size, nullptr);

    std::vector<BYTE> storage(size + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = sizeof(*detail);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (SetupDiGetDeviceInterfaceDetailA(set, &entry, detail, size, nullptr, &device) == FALSE) {
        return std::nullopt;
    }
    return DeviceInterface{&detail->DevicePath[0], device.DevInst};
}

}  // namespace

std::vector<DeviceInterface> listPresentDeviceInterfaces() {
    HDEVINFO set =
        SetupDiGetClassDevsA(&ZK_DEVICE_INTERFACE_GUID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return {};
    }
    const std::unique_ptr<void, DeviceSetDestroyer> owner(set);

    std::vector<DeviceInterface> present;
    SP_DEVICE_INTERFACE_DATA entry{};
    entry.cbSize = sizeof(entry);
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &ZK_DEVICE_INTERFACE_GUID, index, &entry) != FALSE;
         ++index) {
        if (std::optional<DeviceInterface> found = readDetail(set, entry)) {
            present.push_back(std::move(*found));
        }
    }
    return present;
}
