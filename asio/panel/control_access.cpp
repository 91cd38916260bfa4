/*
 * Wraps the Win32 calls and messages for child windows in typed functions, so that the panes never
 * pack a WPARAM or LPARAM themselves. Most of them go through send, which answers 0 for a null
 * control. A tab item carries a pointer to its page's object in its lParam, and the tab functions
 * use it to get from an index to a page. Selecting a tab hides the old page, moves the selection
 * and shows the new page, in that order.
 */
#include "asio/panel/control_access.h"

#include <commctrl.h>

#include "asio/panel/zk_tab_pane.h"

namespace {

LRESULT send(HWND control, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return control != nullptr ? SendMessageA(control, message, wParam, lParam) : 0;
}

}  // namespace

void enableControl(HWND control, bool enabled) {
    if (control != nullptr) {
        EnableWindow(control, enabled);
    }
}

void enableControlObject(const ZkControl* object, bool enabled) {
    if (object != nullptr) {
        enableControl(object->window(), enabled);
    }
}

bool isControlEnabled(HWND control) {
    return control != nullptr && IsWindowEnabled(control);
}

// The window changes first, so the object's onShow runs after ShowWindow has been called.
void showControl(HWND control, bool shown) {
    ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
    if (ZkControl* object = ZkControl::of(control)) {
        object->onShow(shown);
    }
}

bool isControlVisible(HWND control) {
    return IsWindowVisible(control);
}

void setControlText(HWND control, const char* text) {
    SetWindowTextA(control, text);
}

// GetWindowTextA returns 0 both for an empty text and for a failure. In either case the buffer
// ends up as an empty string, so a caller can use it without a check. A buffer that is not null
// must hold at least one character.
void getControlText(HWND control, char* buffer, int size) {
    if (buffer != nullptr && GetWindowTextA(control, buffer, size) == 0) {
        buffer[0] = '\0';
    }
}

void destroyControl(HWND control) {
    DestroyWindow(control);
}

// --- Buttons ---

void setCheck(HWND button, bool checked) {
    send(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED);
}

// Everything but BST_UNCHECKED counts as checked, the indeterminate state included.
bool getCheck(HWND button) {
    return send(button, BM_GETCHECK) != BST_UNCHECKED;
}

// --- Combo boxes ---

int32_t comboGetSelection(HWND combo) {
    return send(combo, CB_GETCURSEL);
}

void comboSetSelection(HWND combo, int32_t index) {
    send(combo, CB_SETCURSEL, index);
}

intptr_t comboGetItemData(HWND combo, int32_t index) {
    return send(combo, CB_GETITEMDATA, index);
}

void comboSetItemData(HWND combo, int32_t index, intptr_t value) {
    send(combo, CB_SETITEMDATA, index, value);
}

int32_t comboAddString(HWND combo, const char* text) {
    return send(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

int32_t comboCount(HWND combo) {
    return send(combo, CB_GETCOUNT);
}

void comboReset(HWND combo) {
    send(combo, CB_RESETCONTENT);
}

// The first match wins when several items hold the same value.
void comboSelectByData(HWND combo, intptr_t value) {
    for (int32_t index = 0; index < comboCount(combo); ++index) {
        if (comboGetItemData(combo, index) == value) {
            comboSetSelection(combo, index);
            return;
        }
    }
}

// --- Track bars ---

// The ends go one by one: the message for both holds 16 bits of each, and the lowest volume's negative needs 17.
void trackBarSetRange(HWND bar, int16_t minimum, int16_t maximum) {
    // Negating swaps the ends: a range of -60 to 0 is held as 0 to 60. Only the second message
    // asks for a redraw.
    send(bar, TBM_SETRANGEMIN, FALSE, -maximum);
    send(bar, TBM_SETRANGEMAX, TRUE, -minimum);
}

void trackBarSetPos(HWND bar, int16_t value) {
    send(bar, TBM_SETPOS, TRUE, -value);
}

int16_t trackBarGetPos(HWND bar) {
    // The negation is done at full width before narrowing, so a held 32768 comes back as -32768.
    return static_cast<int16_t>(-send(bar, TBM_GETPOS));
}

void trackBarSetTicFreq(HWND bar, uint16_t frequency) {
    send(bar, TBM_SETTICFREQ, frequency);
}

// --- Tab controls ---

int32_t tabCount(HWND tabs) {
    return send(tabs, TCM_GETITEMCOUNT);
}

ZkTabPane* tabItemObject(HWND tabs, int32_t index) {
    TCITEMA item{};
    item.mask = TCIF_PARAM;
    // The message fails for an index without an item, and send gives 0 for a null control; both
    // lead to a null result.
    const bool found = send(tabs, TCM_GETITEMA, index, reinterpret_cast<LPARAM>(&item)) != FALSE;
    return found ? reinterpret_cast<ZkTabPane*>(item.lParam) : nullptr;
}

ZkTabPane* tabSelectedObject(HWND tabs) {
    const int32_t index = send(tabs, TCM_GETCURSEL);
    return index != kNoSelection ? tabItemObject(tabs, index) : nullptr;
}

void showSelectedPage(HWND tabs, bool shown) {
    if (const ZkTabPane* page = tabSelectedObject(tabs)) {
        showControl(page->window(), shown);
    }
}

void tabSelect(HWND tabs, int32_t index) {
    // This has to come before TCM_SETCURSEL, because showSelectedPage finds its page through the
    // current selection. The message sends no TCN_SELCHANGE, so the pages are swapped here.
    showSelectedPage(tabs, false);
    if (tabItemObject(tabs, index) != nullptr) {
        send(tabs, TCM_SETCURSEL, index);
        showSelectedPage(tabs, true);
    }
}

void tabRemove(HWND tabs, const ZkTabPane* page) {
    // The test for null keeps a null page from matching an item that has no object.
    for (int32_t index = 0; page != nullptr && index < tabCount(tabs); ++index) {
        if (tabItemObject(tabs, index) == page) {
            send(tabs, TCM_DELETEITEM, index);
            return;
        }
    }
}
