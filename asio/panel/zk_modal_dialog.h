// A top-level window with a message loop of its own. It owns the window, and through it every control and page.
#pragma once

#include <cstdint>

#include "asio/panel/zk_control.h"

enum class CursorKind : int32_t {
    Hidden,
    Arrow,
    Wait,
    SizeTopLeft,
    SizeTop,
    SizeTopRight,
    SizeRight,
    SizeBottomRight,
    SizeBottom,
    SizeBottomLeft,
    SizeLeft,
};

class ZkModalDialog : public ZkControl {
public:
    // How the loop ended. kNotEnded is for a dialog that lacks or loses its window, and for a thread that was told to
    // quit.
    static constexpr int32_t kClosed = -1;
    static constexpr int32_t kNotEnded = 0;
    static constexpr int32_t kAccepted = 1;
    static constexpr int32_t kCancelled = 2;

    // The rectangle is that of the client area. An owner of -1 means none; any other that is no window means the
    // foreground window.
    ZkModalDialog(HWND owner, const char* title, ZkRect rect) { createWindow(owner, title, rect); }
    ~ZkModalDialog() override;

    // Serves every window of the thread until the dialog is ended.
    int32_t runModal();
    void endModal(int32_t code) override;

    virtual ZkModalDialog* self() { return this; }

    void setCursorKind(CursorKind kind);
    CursorKind cursorKind() const { return mCursorKind; }

private:
    void createWindow(HWND owner, const char* title, ZkRect rect);
    void growByFrame(ZkRect rect);
    void dispatchUntilDone();

    CursorKind mCursorKind = CursorKind::Arrow;
    HWND mOwner = nullptr;
    int32_t mEndCode = kNotEnded;
    bool mDone = false;
};
