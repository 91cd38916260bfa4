/*
 * Adds a tab to a tab control and creates the page window that fills its display area.
 */
#include "asio/panel/zk_tab_pane.h"

#include <commctrl.h>

#include "asio/panel/control_access.h"
#include "asio/panel/widget_toolkit.h"

ZkTabPane::ZkTabPane(HWND tabs, const char* name) {
    // The count before the insertion is the index of the new tab, 0 for the first.
    const int32_t index = tabCount(tabs);
    TCITEMA item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.dwState = index == 0 ? TCIS_BUTTONPRESSED : 0;
    item.pszText = const_cast<char*>(name);
    item.lParam = reinterpret_cast<LPARAM>(this);
    SendMessageA(tabs, TCM_INSERTITEMA, index, reinterpret_cast<LPARAM>(&item));

    RECT area{};
    GetClientRect(tabs, &area);
    // Turns the client area into the part left free by the tabs, so the tab has to be inserted
    // before.
    SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (index == 0 ? WS_VISIBLE : 0);
    adoptWindow(CreateWindowExA(0, widgetToolkit().pageClass.data(), name, style, area.left, area.top,
                                area.right - area.left, area.bottom - area.top, tabs, nullptr, widgetToolkit().module,
                                nullptr));
}
