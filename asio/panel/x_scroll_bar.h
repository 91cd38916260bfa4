// The horizontal scroll range of a page that is wider than its window. It has no window of its own: it shows itself in
// the page's scroll bar, and moves the page's controls.
#pragma once

#include <cstdint>

#include "asio/panel/zk_control.h"

class XScrollBar : public ZkControl {
public:
    explicit XScrollBar(HWND page) : mPageWindow(page) {}

    // The bar shows only while the page is less than the range. No control moves.
    void setRange(int32_t minimum, int32_t maximum, int32_t position, int32_t page);

    // Takes the two words of a WM_HSCROLL.
    void scroll(uint16_t request, uint16_t thumbPosition);

private:
    int32_t positionAfter(uint16_t request, uint16_t thumbPosition) const;

    HWND mPageWindow;
    int32_t mMinimum = 0;
    int32_t mMaximum = 0;
    int32_t mPosition = 0;
    int32_t mPage = 0;
};
