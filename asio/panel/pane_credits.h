// The "Credits" tab.
#pragma once

#include "asio/panel/zk_tab_pane.h"

class PaneCredits : public ZkTabPane {
public:
    explicit PaneCredits(HWND tabs);
};
