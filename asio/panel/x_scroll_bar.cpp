/*
 * Scrolls a page sideways by moving its child windows, and keeps the window's scroll bar in step.
 * A request becomes a wanted position, is clamped, carried out as a window scroll and handed to
 * setRange, which alone stores the state and updates the bar. The stored numbers obey minimum <=
 * position and position + page <= maximum, which also keeps the bounds of the clamp in order.
 */
#include "asio/panel/x_scroll_bar.h"

#include <algorithm>

namespace {

constexpr int32_t kLineWidth = 20;

}  // namespace

void XScrollBar::setRange(int32_t minimum, int32_t maximum, int32_t position, int32_t page) {
    mMinimum = minimum;
    mMaximum = std::max(maximum, minimum);
    mPosition = std::max(position > mMaximum ? mMaximum - 1 : position, mMinimum);
    mPage = std::min(page, mMaximum - mPosition);

    // Windows counts the maximum as part of the range.
    const SCROLLINFO info{sizeof(info),
                          SIF_RANGE | SIF_PAGE | SIF_POS,
                          mMinimum,
                          std::max(mMaximum - 1, mMinimum),
                          static_cast<UINT>(mPage),
                          mPosition,
                          0};
    SetScrollInfo(mPageWindow, SB_HORZ, &info, TRUE);
}

void XScrollBar::scroll(uint16_t request, uint16_t thumbPosition) {
    // With a range of 0 to 800 and a page of 500, the furthest position is 300: SB_RIGHT asks for
    // 800 and is cut back to that.
    const int32_t position = std::clamp(positionAfter(request, thumbPosition), mMinimum, mMaximum - mPage);
    // Needs the old mPosition, so it comes before setRange. Going from 0 to 20 gives -20, which
    // moves the controls left.
    ScrollWindowEx(mPageWindow, mPosition - position, 0, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN);
    RedrawWindow(mPageWindow, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    setRange(mMinimum, mMaximum, position, mPage);
}

int32_t XScrollBar::positionAfter(uint16_t request, uint16_t thumbPosition) const {
    switch (request) {
    case SB_LINELEFT:
        return mPosition - kLineWidth;
    case SB_LINERIGHT:
        return mPosition + kLineWidth;
    case SB_PAGELEFT:
        return mPosition - mPage;
    case SB_PAGERIGHT:
        return mPosition + mPage;
    case SB_LEFT:
        return mMinimum;
    case SB_RIGHT:
        return mMaximum;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        return thumbPosition;
    default:
        return mPosition;
    }
}
