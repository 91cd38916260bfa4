// One page of a tab control. The page's window owns the object and deletes it when it is destroyed, so a pane is made
// with `new` and never deleted by its maker.
#pragma once

#include <cstdint>

#include "asio/panel/zk_control.h"

class ZkTabPane : public ZkControl {
public:
    // Appends a tab. Only the first page starts out visible.
    ZkTabPane(HWND tabs, const char* name);

    // The user worked the page's own horizontal scroll bar.
    virtual void onPageScroll(uint16_t /*request*/, uint16_t /*thumbPosition*/) {}
};
