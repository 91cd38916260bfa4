/*
 * Registers the window classes for dialogs and tab pages and translates their Windows messages
 * into calls on the ZkControl behind each window. Both window procedures pass messages from child
 * controls to routeFromControls(), which sorts them into commands, tab changes and slider
 * movements. What is not consumed there goes on to the default procedure. initWidgetToolkit() has
 * to run first, as it fills the shared gToolkit with the module, class names and font.
 */
#include "asio/panel/widget_toolkit.h"

#include <commctrl.h>

#include "asio/driver/exception_barrier.h"
#include "asio/driver/format_text.h"
#include "asio/panel/control_access.h"
#include "asio/panel/zk_modal_dialog.h"
#include "asio/panel/zk_tab_pane.h"

namespace {

// Negative, so Windows takes it as the height of the characters and not of the whole cell.
constexpr int kFontHeight = -8;

WidgetToolkit gToolkit;

void routeCommand(ZkControl* object, WPARAM wParam, LPARAM lParam) {
    // Menus and accelerators send WM_COMMAND without a control handle; these are ignored.
    auto* const control = reinterpret_cast<HWND>(lParam);
    if (object == nullptr || control == nullptr) {
        return;
    }
    const ControlId id = ControlId::of(control);
    switch (id.kind) {
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        object->onCommand(id, control);
        break;
    case ControlKind::PushButton:
        // The handler runs before the dialog ends, so it can still read the controls. A button
        // marked as both cancel and OK cancels.
        object->onCommand(id, control);
        if (id.has(ControlId::kCancel)) {
            object->endModal(ZkModalDialog::kCancelled);
        } else if (id.has(ControlId::kOk)) {
            object->endModal(ZkModalDialog::kAccepted);
        }
        break;
    case ControlKind::ComboBox:
        // A combo box also reports focus changes and the opening of its list; only a new selection
        // counts.
        if (HIWORD(wParam) == CBN_SELCHANGE) {
            object->onCommand(id, control);
        }
        break;
    default:
        break;
    }
}

// A tracking bar reports every movement, any other once, when the user lets go.
bool routeScroll(ZkControl* object, WPARAM wParam, LPARAM lParam) {
    auto* const control = reinterpret_cast<HWND>(lParam);
    if (object == nullptr || control == nullptr || ControlId::of(control).kind != ControlKind::TrackBar) {
        return false;
    }
    const bool tracking = ControlId::of(control).has(ControlId::kTracking);
    // The codes up to SB_BOTTOM are movements, and SB_ENDSCROLL follows them as the release.
    const bool moved = LOWORD(wParam) <= SB_BOTTOM;
    const bool released = LOWORD(wParam) == SB_ENDSCROLL;
    if (tracking ? moved : released) {
        object->onCommand({ControlKind::TrackBar}, control);
    }
    // The release counts as handled for a tracking bar too, although it is not reported. Movements
    // of other bars go to default processing.
    return released || (tracking && moved);
}

void routeNotify(const ZkControl* object, LPARAM lParam) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (object == nullptr || header == nullptr || header->hwndFrom == nullptr) {
        return;
    }
    // While TCN_SELCHANGING is sent the old tab is still selected, at TCN_SELCHANGE the new one
    // is. The two calls thus hide the page being left and show the one being entered.
    if (header->code == TCN_SELCHANGING || header->code == TCN_SELCHANGE) {
        showSelectedPage(header->hwndFrom, header->code == TCN_SELCHANGE);
    }
}

// True if the message needs no default processing.
bool routeFromControls(ZkControl* object, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        routeCommand(object, wParam, lParam);
    } else if (message == WM_NOTIFY) {
        routeNotify(object, lParam);
    } else if (message == WM_HSCROLL || message == WM_VSCROLL) {
        return routeScroll(object, wParam, lParam);
    }
    return false;
}

LRESULT modalDialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (ZkControl* dialog = ZkControl::of(window)) {
        if (message == WM_CLOSE || message == WM_QUIT) {
            dialog->endModal(ZkModalDialog::kClosed);
            // Returning here keeps the default procedure from closing the window itself.
            return 0;
        }
        // A window that is destroyed takes those that it owns along.
        if (message == WM_DESTROY) {
            // Ends a modal run whose window disappears from under it; then the object lets go of
            // the window. Default processing still follows.
            dialog->endModal(ZkModalDialog::kNotEnded);
            dialog->releaseWindow();
        }
        if (message == kUserMessage) {
            dialog->onUserMessage(static_cast<uint32_t>(lParam));
            return 1;
        }
        if (routeFromControls(dialog, message, wParam, lParam)) {
            return 0;
        }
    }
    return DefDlgProcA(window, message, wParam, lParam);
}

LRESULT tabPaneWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The cast requires that every object attached to a window of this class is a ZkTabPane.
    auto* pane = static_cast<ZkTabPane*>(ZkControl::of(window));
    if (message == kUserMessage) {
        return 1;
    }
    if (routeFromControls(pane, message, wParam, lParam)) {
        return 0;
    }
    // Without a control handle the message comes from the page's own scroll bar; those of sliders
    // were offered to routeScroll() above.
    if (pane != nullptr && message == WM_HSCROLL && lParam == 0) {
        pane->onPageScroll(LOWORD(wParam), HIWORD(wParam));
    } else if (pane != nullptr && message == WM_DESTROY) {
        // The window owns its page object, which must therefore come from new. Nothing may touch
        // pane after this.
        delete pane;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Exceptions must not pass through the Windows code that calls a window procedure. One that is
// caught yields the result 0.
template <WNDPROC kProcedure>
LRESULT CALLBACK withoutExceptions(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return catchingAll(LRESULT{0}, [&] { return kProcedure(window, message, wParam, lParam); });
}

void registerClass(const char* name, UINT style, WNDPROC procedure, int extraBytes) {
    WNDCLASSA windowClass{};
    windowClass.style = style;
    windowClass.lpfnWndProc = procedure;
    windowClass.cbWndExtra = extraBytes;
    windowClass.hInstance = gToolkit.module;
    // Windows expects a system colour plus one where a class names a colour instead of a brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = name;
    RegisterClassA(&windowClass);
}

}  // namespace

bool initWidgetToolkit(HINSTANCE module) {
    // The module doubles as the mark that initialization has been done, so a repeated call
    // registers nothing again.
    if (gToolkit.module != nullptr) {
        return true;
    }
    // Set before the classes are registered, because registerClass() reads it.
    gToolkit.module = module;
    // The module's address in the names keeps two modules in one process from using the same class
    // name.
    formatText(gToolkit.dialogClass.data(), gToolkit.dialogClass.size(), "ZkModalDialog_%p", module);
    formatText(gToolkit.pageClass.data(), gToolkit.pageClass.size(), "ZkTabPaneClass_%p", module);

    const INITCOMMONCONTROLSEX wanted{sizeof(wanted), ICC_TAB_CLASSES};
    const bool hasCommonControls = InitCommonControlsEx(&wanted) != FALSE;

    // DefDlgProcA keeps its own data in the window, for which DLGWINDOWEXTRA reserves the room.
    registerClass(gToolkit.dialogClass.data(), CS_OWNDC, withoutExceptions<modalDialogWindowProc>, DLGWINDOWEXTRA);
    registerClass(gToolkit.pageClass.data(), CS_PARENTDC, withoutExceptions<tabPaneWindowProc>, 0);
    gToolkit.font = CreateFontA(kFontHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "MS Sans Serif");
    return hasCommonControls;
}

const WidgetToolkit& widgetToolkit() {
    return gToolkit;
}
