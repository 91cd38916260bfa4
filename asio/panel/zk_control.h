// The base of everything in the panel that has a window of its own. It makes the child controls, which are plain
// windows without an object, and hears what the user does with them. Used on the panel's thread only.
#pragma once

#include <cstdint>

#include "asio/panel/zk_rect.h"
#include "platform/win32.h"

enum class ControlKind : uint16_t { Static, CheckBox, RadioButton, PushButton, ComboBox, TabControl, TrackBar };

// A child control's window id, which says how its notifications are routed.
struct ControlId {
    // A push button that ends the modal loop; with both flags it cancels.
    static constexpr uint16_t kOk = 1;
    static constexpr uint16_t kCancel = 2;
    // A track bar that reports every movement.
    static constexpr uint16_t kTracking = 1;

    static ControlId of(HWND control);

    bool has(uint16_t flag) const { return (flags & flag) != 0; }

    ControlKind kind = ControlKind::Static;
    uint16_t flags = 0;
};

// Sent to a dialog, with the value for onUserMessage in lParam.
constexpr UINT kUserMessage = WM_USER + 1;

class ZkControl {
public:
    ZkControl() = default;
    ZkControl(const ZkControl&) = delete;
    ZkControl& operator=(const ZkControl&) = delete;
    // Leaves the window standing.
    virtual ~ZkControl() { releaseWindow(); }

    // The object of a dialog or a page; null for any other window.
    static ZkControl* of(HWND window);

    HWND window() const { return mWindow; }

    // Parts the object from its window, which then routes nothing to it.
    HWND releaseWindow();

    virtual void onCheckBox(HWND /*control*/) {}
    virtual void onRadioButton(HWND /*control*/) {}
    virtual void onComboBox(HWND /*control*/) {}
    // Gets every notification, and by default passes it to one of the three above.
    virtual void onCommand(ControlId id, HWND control);
    virtual void endModal(int32_t /*code*/) {}
    virtual void onUserMessage(uint32_t /*value*/) {}
    virtual void onShow(bool /*shown*/) {}

    // These return null on failure. Check boxes and radio buttons never mark themselves: their handler decides.
    HWND createLabel(const char* text, ZkRect rect);
    HWND createBitmap(const char* resourceName, ZkRect rect);
    HWND createGroupBox(const char* title, ZkRect rect);
    HWND createTabControl(ZkRect rect);
    HWND createCheckBox(const char* text, ZkRect rect);
    HWND createRadioButton(const char* text, ZkRect rect);
    HWND createPushButton(const char* text, ZkRect rect, bool ok, bool cancel);
    HWND createComboBox(ZkRect rect);
    HWND createTrackBar(ZkRect rect, int16_t minimum, int16_t maximum, bool tracking, uint16_t tickFrequency);

protected:
    void adoptWindow(HWND window);

private:
    HWND createChild(const char* windowClass, const char* text, DWORD style, ZkRect rect, ControlId id,
                     DWORD extendedStyle = 0);

    HWND mWindow = nullptr;
};
