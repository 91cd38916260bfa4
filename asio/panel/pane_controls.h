// The "Controls" tab: the current device's mixer and selectors.
//
// A copy of the device's record is the model. A control changes the copy, the copy goes to the device at once, and the
// controls then show what the device answered.
#pragma once

#include <array>
#include <cstdint>

#include "asio/panel/mixer_group.h"
#include "asio/panel/x_scroll_bar.h"
#include "asio/panel/zk_tab_pane.h"

class ZkDeviceManager;

class PaneControls : public ZkTabPane {
public:
    PaneControls(HWND tabs, ZkDeviceManager& manager);

    // Reads the record again and makes all controls anew.
    void rebuild();

    // A change made the driver configure the device again.
    bool restartNeeded() const { return mRestartNeeded; }

    void onCommand(ControlId id, HWND control) override;
    void onPageScroll(uint16_t request, uint16_t thumbPosition) override { mScrollBar.scroll(request, thumbPosition); }

private:
    void destroyAllControls();
    void layout();
    // Returns the height that it took.
    int32_t createHeaderRow();
    int32_t chooseStripWidth(int32_t usableWidth) const;
    int32_t totalColumns() const;
    int32_t widthOfGroups(int32_t stripWidth) const;
    void updateAll();

    void handleControl(HWND control);
    bool changeRecord(HWND control);
    bool changeSyncSelection();
    bool changeInputMonitoring();

    ZkDeviceManager& mManager;
    SelectorsRecord mRecord;
    bool mRestartNeeded = false;

    HWND mSyncCombo = nullptr;
    HWND mInputMonitorCombo = nullptr;
    std::array<MixerGroup, 3> mGroups;
    XScrollBar mScrollBar{window()};
};
