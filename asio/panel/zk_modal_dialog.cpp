/*
 * Creates a top-level window and runs it modally on the calling thread. The constructor makes the
 * window and grows it to the wanted client size; runModal then shows it and dispatches messages
 * until endModal, called from one of the handlers, stores a code and sets mDone. The window is
 * only hidden afterwards, so the dialog can be run again, and the destructor destroys it.
 */
#include "asio/panel/zk_modal_dialog.h"

#include <algorithm>

#include "asio/panel/control_access.h"
#include "asio/panel/widget_toolkit.h"

namespace {

HWND chooseOwner(HWND wanted) {
    // Must be tested first: -1 is no window either and would get the foreground window. A null
    // owner does get it.
    if (reinterpret_cast<intptr_t>(wanted) == -1) {
        return nullptr;
    }
    return IsWindow(wanted) ? wanted : GetForegroundWindow();
}

// Opposite corners and edges share a cursor. The results are resource ids in pointer form, not
// text to be read.
const char* systemCursorOf(CursorKind kind) {
    switch (kind) {
    case CursorKind::Arrow:
        return IDC_ARROW;
    case CursorKind::Wait:
        return IDC_WAIT;
    case CursorKind::SizeTopLeft:
    case CursorKind::SizeBottomRight:
        return IDC_SIZENWSE;
    case CursorKind::SizeTop:
    case CursorKind::SizeBottom:
        return IDC_SIZENS;
    case CursorKind::SizeTopRight:
    case CursorKind::SizeBottomLeft:
        return IDC_SIZENESW;
    case CursorKind::SizeRight:
    case CursorKind::SizeLeft:
        return IDC_SIZEWE;
    default:
        return nullptr;
    }
}

}  // namespace

ZkModalDialog::~ZkModalDialog() {
    if (window() != nullptr) {
        // Released first, so that messages sent during the destruction no longer find this
        // half-destroyed object.
        destroyControl(releaseWindow());
    }
}

void ZkModalDialog::createWindow(HWND owner, const char* title, ZkRect rect) {
    mOwner = chooseOwner(owner);
    HWND dialog =
        CreateWindowExA(WS_EX_NOPARENTNOTIFY, widgetToolkit().dialogClass.data(), title, WS_OVERLAPPED, rect.x, rect.y,
                        rect.width, rect.height, mOwner, nullptr, widgetToolkit().module, nullptr);
    if (dialog != nullptr) {
        adoptWindow(dialog);
        growByFrame(rect);
    }
}

void ZkModalDialog::growByFrame(ZkRect rect) {
    RECT client{};
    GetClientRect(window(), &client);
    // The window was created with the client size as its outer size, so what the client area lacks
    // is the frame. Asked for 400 x 300 at (100, 100) with a client of 384 x 261, the frame is 16
    // x 39 and the window becomes 416 x 339 at (84, 61).
    const int32_t frameWidth = rect.width - client.right;
    const int32_t frameHeight = rect.height - client.bottom;
    SetWindowPos(window(), nullptr, std::max(rect.x - frameWidth, 0), std::max(rect.y - frameHeight, 0),
                 rect.width + frameWidth, rect.height + frameHeight, SWP_NOZORDER);
}

int32_t ZkModalDialog::runModal() {
    setCursorKind(CursorKind::Arrow);
    // Clears the code of an earlier run, so that a quit message yields kNotEnded.
    mEndCode = kNotEnded;
    if (window() == nullptr) {
        return mEndCode;
    }
    enableControl(mOwner, false);
    ShowWindow(window(), SW_SHOW);
    dispatchUntilDone();
    ShowWindow(window(), SW_HIDE);
    enableControl(mOwner, true);
    return mEndCode;
}

void ZkModalDialog::dispatchUntilDone() {
    MSG message{};
    for (mDone = false; !mDone;) {
        if (GetMessageA(&message, nullptr, 0, 0) == FALSE) {
            // The message was meant for the host's own loop.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void ZkModalDialog::endModal(int32_t code) {
    mEndCode = code;
    mDone = true;
    // A message that another thread sent is handled inside GetMessage, which would go on waiting.
    PostMessageA(window(), WM_NULL, 0, 0);
}

void ZkModalDialog::setCursorKind(CursorKind kind) {
    const char* cursor = systemCursorOf(kind);
    // Hidden and unknown kinds both map to null; only Hidden may take the cursor away, an unknown
    // kind changes nothing.
    if (cursor != nullptr || kind == CursorKind::Hidden) {
        SetCursor(cursor != nullptr ? LoadCursorA(nullptr, cursor) : nullptr);
        mCursorKind = kind;
    }
}
