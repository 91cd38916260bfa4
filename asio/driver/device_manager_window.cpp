// The device manager's hidden window. It is a top-level one, since only those get broadcasts.
#include <cstddef>
#include <optional>

#include "asio/driver/exception_barrier.h"
#include "asio/driver/module.h"
#include "asio/driver/zk_asio_driver.h"
#include "asio/driver/zk_device_manager.h"

#include <dbt.h>

namespace {

struct DeviceBroadcast {
    DEV_BROADCAST_HDR header;
    uint32_t reserved;
    uint32_t deviceInstance;
};

static_assert(offsetof(DeviceBroadcast, deviceInstance) == 16);

// Broadcasts about other kinds of device come with shorter records, or with none.
std::optional<uint32_t> instanceOf(LPARAM record) {
    const auto* broadcast = reinterpret_cast<const DeviceBroadcast*>(record);
    if (broadcast == nullptr || broadcast->header.dbch_size < sizeof(DeviceBroadcast)) {
        return std::nullopt;
    }
    return broadcast->deviceInstance;
}

bool isDeviceMessage(UINT message) {
    return message == kDeviceResetMessage || message == kRateChangedMessage || message == kRefreshPanelMessage;
}

}  // namespace

void ZkDeviceManager::createWindow(const char* address) {
    mModule = GetModuleHandleA(kModuleFileName);
    if (mModule == nullptr) {
        mModule = GetModuleHandleA(nullptr);
    }
    ZkString className;
    className.format("ZkDeviceManagerWndClass_%s", address);

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = mModule;
    windowClass.lpszClassName = className.cStr();
    mWindowClass = RegisterClassA(&windowClass);
    if (mWindowClass == 0 && GetLastError() != ERROR_SUCCESS && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return;
    }
    mWindow =
        CreateWindowExA(0, className.cStr(), "ZkDeviceManagerWnd", 0, 0, 0, 0, 0, nullptr, nullptr, mModule, nullptr);
    if (mWindow != nullptr) {
        SetWindowLongPtrA(mWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

void ZkDeviceManager::destroyWindow() {
    if (mWindow != nullptr) {
        SetWindowLongPtrA(mWindow, GWLP_USERDATA, 0);

        // Only its own thread can destroy a window, and a host may release the driver on another. The DLL may be gone
        // by the time the window closes.
        if (DestroyWindow(mWindow) == FALSE) {
            SetWindowLongPtrA(mWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
            PostMessageA(mWindow, WM_CLOSE, 0, 0);
        }
    }
    if (mWindowClass != 0) {
        UnregisterClassA(reinterpret_cast<const char*>(uintptr_t{mWindowClass}), mModule);
    }
}

LRESULT ZkDeviceManager::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* manager = reinterpret_cast<ZkDeviceManager*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (manager == nullptr || (message != WM_DEVICECHANGE && !isDeviceMessage(message))) {
        return DefWindowProcA(window, message, wParam, lParam);
    }

    const ComReference driver(manager->mDriver);
    const bool allowed = catchingAll(true, [&] {
        if (message == WM_DEVICECHANGE) {
            return manager->onDeviceChange(wParam, lParam);
        }
        manager->onDeviceMessage(message, wParam, lParam);
        return true;
    });
    return allowed ? DefWindowProcA(window, message, wParam, lParam) : BROADCAST_QUERY_DENY;
}

bool ZkDeviceManager::onDeviceChange(WPARAM event, LPARAM record) {
    if (event == DBT_DEVNODES_CHANGED) {
        enumerate(kAllDevices, true);
        return true;
    }
    const bool namesDevice =
        event == DBT_DEVICEARRIVAL || event == DBT_DEVICEQUERYREMOVE || event == DBT_DEVICEREMOVECOMPLETE;
    const std::optional<uint32_t> instance = namesDevice ? instanceOf(record) : std::nullopt;
    if (!instance) {
        return true;
    }
    if (event == DBT_DEVICEARRIVAL) {
        enumerate(*instance, false);
    } else if (event == DBT_DEVICEREMOVECOMPLETE) {
        removeByInstance(*instance);
    }
    return event != DBT_DEVICEQUERYREMOVE || queryRemove(*instance);
}

void ZkDeviceManager::onDeviceMessage(UINT message, WPARAM value, LPARAM address) {
    // The device may have been removed while the message waited.
    auto* device = reinterpret_cast<ZkWinDevice*>(address);
    if (!mDevices.contains(device)) {
        return;
    }
    if (message == kDeviceResetMessage) {
        onDeviceReset(*device);
    } else if (message == kRateChangedMessage) {
        mDriver.onSampleRateChanged(*device, static_cast<uint32_t>(value));
    } else if (device == mCurrent) {
        mDriver.refreshPanel();
    }
}
