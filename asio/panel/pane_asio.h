// The "ASIO" tab: the host's priority class, which changes at once, and the performance mode, which the driver applies
// when the panel closes and whose latencies the tab previews.
#pragma once

#include <cstdint>

#include "asio/panel/zk_tab_pane.h"

class ControlPanel;
class ZkAsioDriver;

class PaneASIO : public ZkTabPane {
public:
    PaneASIO(const ControlPanel& panel, HWND tabs, ZkAsioDriver& driver);

    uint32_t performanceMode() const { return mPerformanceMode; }

    void onCommand(ControlId id, HWND control) override;
    void onShow(bool shown) override;

private:
    void buildControls();
    void showProcessPriority() const;
    uint32_t previewRate() const;
    void refresh() const;

    const ControlPanel& mPanel;
    ZkAsioDriver& mDriver;
    uint32_t mPerformanceMode;

    HWND mPriorityCombo = nullptr;
    HWND mPerformanceCombo = nullptr;
    HWND mOutputLatency = nullptr;
    HWND mInputLatency = nullptr;
};
