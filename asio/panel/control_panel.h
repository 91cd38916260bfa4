// The dialog that a host opens with controlPanel. The driver object makes one for each request, runs it on the host's
// thread, and afterwards applies the format and the performance mode that were chosen in it.
//
// Its message loop also serves the device manager's window, so devices come and go on the same thread while it is open.
#pragma once

#include <cstdint>

#include "asio/panel/zk_modal_dialog.h"

class PaneASIO;
class PaneControls;
class PaneDevices;
class ZkAsioDriver;
class ZkDeviceManager;

class ControlPanel : public ZkModalDialog {
public:
    ControlPanel(HWND owner, ZkDeviceManager& manager, ZkAsioDriver& driver);

    // Another device has become current: the pending format is dropped. Returns the number of tabs.
    int32_t refresh();
    // The pending format stays.
    void onDeviceListChanged();

    uint32_t selectedPerformanceMode() const;
    // Null for a tab that is absent.
    const PaneDevices* usbTab() const { return mUsbTab; }
    const PaneControls* controlsTab() const { return mControlsTab; }

    // The pages hear their own controls, and the button ends the loop by its flags.
    void onCommand(ControlId /*id*/, HWND /*control*/) override {}

private:
    void appendVersionToTitle() const;
    void buildControls();
    void refreshControlsTab();
    bool anyDeviceHasMixer() const;
    void syncControlsTab();
    void enableControlsTab() const;
    void repaint() const;

    ZkDeviceManager& mManager;
    ZkAsioDriver& mDriver;

    HWND mTabs = nullptr;
    // Each belongs to its page's window.
    PaneDevices* mUsbTab = nullptr;
    PaneASIO* mAsioTab = nullptr;
    PaneControls* mControlsTab = nullptr;
};
