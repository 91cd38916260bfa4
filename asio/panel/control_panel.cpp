/*
 * Builds the panel's dialog and keeps its tabs in step with the devices. News arrives through tell
 * as a window message, and onUserMessage turns it into one of two updates: one resets the USB
 * tab's choices, the other only refreshes that tab. Both first bring the controls tab up to date,
 * which exists only while some device has a mixer. Tab pointers may be null, so they are tested
 * before use.
 */
#include "asio/panel/control_panel.h"

#include <array>
#include <new>

#include "asio/driver/module.h"
#include "asio/driver/zk_device_manager.h"
#include "asio/panel/control_access.h"
#include "asio/panel/pane_asio.h"
#include "asio/panel/pane_controls.h"
#include "asio/panel/pane_credits.h"
#include "asio/panel/pane_devices.h"
#include "shared/performance_modes.h"

namespace {

// A device counts as having a mixer if its selectors can be read; the record itself is thrown
// away.
bool hasMixer(ZkWinDevice* device) {
    SelectorsRecord record;
    return device != nullptr && device->readSelectors(record);
}

}  // namespace

ControlPanel::ControlPanel(HWND owner, ZkDeviceManager& manager, ZkAsioDriver& driver)
    : ZkModalDialog(owner, "ASIO-USB Control Panel", {91, 60, 424, 312}), mManager(manager), mDriver(driver) {
    // A pane without a window would have no owner.
    if (window() != nullptr) {
        // The order matters: refresh works on the tab control and the panes that buildControls
        // makes.
        appendVersionToTitle();
        buildControls();
        refresh();
    }
}

// Reads the title back from the window and appends the driver's version after a space.
void ControlPanel::appendVersionToTitle() const {
    std::array<char, 256> name{};
    getControlText(window(), name.data(), name.size());
    ZkString title;
    title.format("%s %s", name.data(), driverVersionText());
    setControlText(window(), title.cStr());
}

void ControlPanel::buildControls() {
    mTabs = createTabControl({2, 46, 422, 238});
    {
        const ZkLayoutOrigin dialogCoordinates(-8, -70);
        mUsbTab = new (std::nothrow) PaneDevices(mTabs, mManager, mDriver);
        // Made after the USB tab, because the constructor of PaneASIO already asks the panel for
        // usbTab to find the pending rate. The other way round, it would find null and show
        // latencies for the driver's rate.
        mAsioTab = new (std::nothrow) PaneASIO(*this, mTabs, mDriver);
        new (std::nothrow) PaneCredits(mTabs);
    }
    createPushButton("Close", {352, 288, 70, 20}, true, true);
    createBitmap("IDB_BITMAP_LOGO", {1, 1, 422, 41});
}

void ControlPanel::tell(HWND panelWindow, News news) {
    if (panelWindow != nullptr) {
        SendMessageA(panelWindow, kUserMessage, 0, static_cast<LPARAM>(news));
    }
}

void ControlPanel::onUserMessage(uint32_t value) {
    if (News{value} == News::CurrentDevice) {
        refresh();
    } else if (News{value} == News::DeviceList) {
        onDeviceListChanged();
    }
}

int32_t ControlPanel::refresh() {
    refreshControlsTab();
    if (mUsbTab != nullptr) {
        mUsbTab->resetChoices();
    }
    return tabCount(mTabs);
}

void ControlPanel::onDeviceListChanged() {
    refreshControlsTab();
    if (mUsbTab != nullptr) {
        mUsbTab->refresh();
    }
    repaint();
}

uint32_t ControlPanel::selectedPerformanceMode() const {
    return mAsioTab != nullptr ? mAsioTab->performanceMode() : kDefaultPerformanceMode;
}

// Syncing comes first, so that a tab made just now is also enabled and filled, and a removed one
// is left alone.
void ControlPanel::refreshControlsTab() {
    syncControlsTab();
    enableControlsTab();
    if (mControlsTab != nullptr) {
        mControlsTab->rebuild();
    }
}

bool ControlPanel::anyDeviceHasMixer() const {
    for (int32_t index = 0; index < mManager.deviceCount(); ++index) {
        if (hasMixer(mManager.deviceAt(index))) {
            return true;
        }
    }
    return false;
}

void ControlPanel::syncControlsTab() {
    const bool wanted = anyDeviceHasMixer();
    if (wanted && mControlsTab == nullptr) {
        mControlsTab = new (std::nothrow) PaneControls(mTabs, mManager);
        // The mixer may belong to a device other than the current one, so the tab starts disabled.
        // enableControlsTab switches it on once the current device has a mixer.
        enableControlObject(mControlsTab, false);
    } else if (!wanted && mControlsTab != nullptr) {
        // If the page is on view, the first tab is selected before the item goes, so that a
        // selected page remains.
        if (isControlVisible(mControlsTab->window())) {
            tabSelect(mTabs, 0);
        }
        tabRemove(mTabs, mControlsTab);
        // With the pointer cleared, the next device with a mixer gets a newly made pane.
        mControlsTab = nullptr;
        repaint();
    }
}

void ControlPanel::enableControlsTab() const {
    if (hasMixer(mManager.currentDevice())) {
        enableControlObject(mControlsTab, true);
    }
}

void ControlPanel::repaint() const {
    InvalidateRect(window(), nullptr, FALSE);
}
