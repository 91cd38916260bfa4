/*
 * Makes the child controls and ties windows to objects. A control carries its kind and flags in
 * its window id; an adopted dialog or page carries a pointer to its object in the user data. The
 * two `of` functions read these back, and onCommand picks the handler by kind. A window must be
 * adopted before children are created, since it becomes their parent.
 */
#include "asio/panel/zk_control.h"

#include <commctrl.h>

#include <utility>

#include "asio/panel/control_access.h"
#include "asio/panel/widget_toolkit.h"

namespace {

// A combo box's window includes the list that drops down from it.
constexpr int32_t kDropDownHeight = 200;

HWND initControlWindow(HWND control, ControlId id) {
    if (widgetToolkit().font != nullptr) {
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(widgetToolkit().font), TRUE);
    }
    // Kind is the low word and flags the high one: a tracking track bar, kind 6 with flag 1, gets
    // 0x00010006. WM_COMMAND carries only the low word of an id, so the flags have to be read from
    // the window.
    SetWindowLongA(control, GWL_ID, MAKELONG(id.kind, id.flags));
    return control;
}

}  // namespace

ControlId ControlId::of(HWND control) {
    const LONG id = GetWindowLongA(control, GWL_ID);
    return {static_cast<ControlKind>(LOWORD(id)), HIWORD(id)};
}

ZkControl* ZkControl::of(HWND window) {
    return reinterpret_cast<ZkControl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// Messages sent while the window is being created arrive before this, so `of` still answers null
// for them.
void ZkControl::adoptWindow(HWND window) {
    mWindow = window;
    SetWindowLongPtrA(mWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// Destroys nothing; the caller gets the handle. A second call returns null.
HWND ZkControl::releaseWindow() {
    SetWindowLongPtrA(mWindow, GWLP_USERDATA, 0);
    return std::exchange(mWindow, nullptr);
}

// Push buttons, tab controls and track bars are ignored here; an override has to handle them.
void ZkControl::onCommand(ControlId id, HWND control) {
    if (id.kind == ControlKind::CheckBox) {
        onCheckBox(control);
    } else if (id.kind == ControlKind::RadioButton) {
        onRadioButton(control);
    } else if (id.kind == ControlKind::ComboBox) {
        onComboBox(control);
    }
}

HWND ZkControl::createChild(const char* windowClass, const char* text, DWORD style, ZkRect rect, ControlId id,
                            DWORD extendedStyle) {
    rect.applyOrigin();
    return initControlWindow(
        CreateWindowExA(extendedStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, rect.x, rect.y, rect.width,
                        rect.height, mWindow, nullptr, widgetToolkit().module, nullptr),
        id);
}

HWND ZkControl::createLabel(const char* text, ZkRect rect) {
    return createChild("STATIC", text, 0, rect, {ControlKind::Static});
}

HWND ZkControl::createBitmap(const char* resourceName, ZkRect rect) {
    // The text names a bitmap resource in the module. SS_CENTERIMAGE centres the picture in the
    // rectangle instead of fitting the control to it.
    return createChild("STATIC", resourceName, SS_BITMAP | SS_CENTERIMAGE, rect, {ControlKind::Static});
}

HWND ZkControl::createGroupBox(const char* title, ZkRect rect) {
    return createChild("BUTTON", title, WS_TABSTOP | BS_GROUPBOX, rect, {ControlKind::RadioButton});
}

HWND ZkControl::createTabControl(ZkRect rect) {
    // Pages are children of the tab control, and WS_CLIPCHILDREN keeps it from painting over them.
    return createChild(WC_TABCONTROLA, "WC_TABCONTROL", WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, rect,
                       {ControlKind::TabControl}, WS_EX_CONTEXTHELP);
}

HWND ZkControl::createCheckBox(const char* text, ZkRect rect) {
    return createChild("BUTTON", text, WS_TABSTOP | BS_CHECKBOX, rect, {ControlKind::CheckBox});
}

HWND ZkControl::createRadioButton(const char* text, ZkRect rect) {
    return createChild("BUTTON", text, WS_TABSTOP | BS_RADIOBUTTON, rect, {ControlKind::RadioButton});
}

HWND ZkControl::createPushButton(const char* text, ZkRect rect, bool ok, bool cancel) {
    const uint16_t flags = (ok ? ControlId::kOk : 0) | (cancel ? ControlId::kCancel : 0);
    return createChild("BUTTON", text, WS_TABSTOP | (ok ? BS_DEFPUSHBUTTON : 0), rect,
                       {ControlKind::PushButton, flags});
}

HWND ZkControl::createComboBox(ZkRect rect) {
    // A box given as 20 high is created 220 high.
    rect.height += kDropDownHeight;
    return createChild("COMBOBOX", "cbx", WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, rect, {ControlKind::ComboBox});
}

HWND ZkControl::createTrackBar(ZkRect rect, int16_t minimum, int16_t maximum, bool tracking, uint16_t tickFrequency) {
    const uint16_t flags = tracking ? ControlId::kTracking : 0;
    // TBS_REVERSED is only a mark for code that reads the style: a vertical track bar keeps its
    // minimum at the top.
    HWND bar = createChild(TRACKBAR_CLASSA, "slider", WS_TABSTOP | TBS_AUTOTICKS | TBS_VERT | TBS_BOTH | TBS_REVERSED,
                           rect, {ControlKind::TrackBar, flags});
    trackBarSetRange(bar, minimum, maximum);
    trackBarSetTicFreq(bar, tickFrequency);
    return bar;
}
