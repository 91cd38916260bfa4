// The dialog that a host opens with controlPanel. The driver object makes one for each request, runs it on the host's
// thread, and afterwards applies the format and the performance mode that were chosen in it.
//
// Devices come and go while it is open. The device manager hears of that on the thread that initialised the driver,
// which need not be the panel's, so the news comes as a window message.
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
    enum class News : uint32_t { CurrentDevice = 1, DeviceList };

    ControlPanel(HWND owner, ZkDeviceManager& manager, ZkAsioDriver& driver);

    // From any thread; waits until the panel has taken the news in. The window may be null or gone.
    static void tell(HWND panelWindow, News news);

    // Another device has become current: the pending format is dropped. Returns the number of tabs.
    int32_t refresh();
    // The pending format stays.
    void onDeviceListChanged();

    // These three need the window, since the tabs go with it.
    uint32_t selectedPerformanceMode() const;
    // Null for a tab that is absent.
    const PaneDevices* usbTab() const { return mUsbTab; }
    const PaneControls* controlsTab() const { return mControlsTab; }

    // The pages hear their own controls, and the button ends the loop by its flags.
    void onCommand(ControlId /*id*/, HWND /*control*/) override {}
    void onUserMessage(uint32_t value) override;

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
