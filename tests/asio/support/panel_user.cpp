/*
 * Works the driver's control panel from inside the call that shows it. open sets a thread timer
 * and calls controlPanel; the panel's message loop dispatches the timer, and onTimer finds the
 * dialog and runs the visit. The visit reads and works the controls through messages sent straight
 * to them, on the page of the selected tab. A control that is absent or disabled throws, which
 * onTimer turns into a test failure before it closes the panel.
 */
#include "tests/asio/support/panel_user.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace test {
namespace {

// Hands the visit from open to onTimer, as a timer callback has no argument for it. Null once the
// visit has begun.
const PanelUser::Visit* pendingVisit = nullptr;

using TextBuffer = std::array<char, 256>;

std::string textOf(HWND window) {
    TextBuffer text{};
    GetWindowTextA(window, text.data(), text.size());
    return text.data();
}

Texts textsOf(const std::vector<HWND>& windows, bool (*wanted)(HWND)) {
    Texts texts;
    for (HWND window : windows) {
        if (wanted(window)) {
            texts.push_back(textOf(window));
        }
    }
    return texts;
}

// A message sent straight to a control arrives even if the control is disabled, so this check
// stands in for what Windows does with real input. The parent counts too: a control on a disabled
// page still reports itself as enabled.
HWND usable(HWND control) {
    if (!IsWindowEnabled(control) || !IsWindowEnabled(GetParent(control))) {
        throw std::runtime_error("the control is disabled: " + textOf(control));
    }
    return control;
}

size_t placeOf(const std::string& text, const Texts& texts) {
    const auto found = std::ranges::find(texts, text);
    if (found == texts.end()) {
        throw std::runtime_error(text + " is not among " + testing::PrintToString(texts));
    }
    return found - texts.begin();
}

// Goes on after a match, so the last matching window wins. Without a match the result stays null.
BOOL CALLBACK findPanel(HWND window, LPARAM result) {
    if (textOf(window).starts_with("ASIO-USB Control Panel")) {
        *reinterpret_cast<HWND*>(result) = window;
    }
    return TRUE;
}

}  // namespace

ASIOError PanelUser::open(const TestHost& host, const Visit& visit) {
    pendingVisit = &visit;
    // Without a window the timer belongs to this thread, and whichever loop dispatches the
    // thread's messages calls onTimer.
    const UINT_PTR timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, onTimer);
    const ASIOError result = host->controlPanel();
    // For a panel that never opened: the timer would otherwise fire in a later loop, when the
    // visit is gone.
    KillTimer(nullptr, timer);
    // The visit must have been made exactly when the driver answers ASE_OK.
    EXPECT_EQ(std::exchange(pendingVisit, nullptr) == nullptr, result == ASE_OK);
    return result;
}

void PanelUser::onTimer(HWND /*window*/, UINT /*message*/, UINT_PTR timer, DWORD /*time*/) {
    // A timer repeats until it is killed. A second tick, in a loop that runs during the visit,
    // would find pendingVisit null and call through it.
    KillTimer(nullptr, timer);
    PanelUser user;
    EnumThreadWindows(GetCurrentThreadId(), findPanel, reinterpret_cast<LPARAM>(&user.mDialog));
    // The exception has to end here, as it must not unwind through the system code that called
    // this function.
    try {
        (*std::exchange(pendingVisit, nullptr))(user);
    } catch (const std::exception& failure) {
        ADD_FAILURE() << failure.what();
    }
    // Also reached after a failed visit, so that the panel's loop ends and open gets its answer.
    if (!user.mHasLeft) {
        SendMessageA(FindWindowExA(user.mDialog, nullptr, WC_BUTTONA, "Close"), BM_CLICK, 0, 0);
    }
}

void PanelUser::closeWindow() {
    // The same command as from the window's close box, a different way out than the Close button.
    SendMessageA(mDialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    mHasLeft = true;
}

void PanelUser::quitApplication() {
    // Ends the loop through WM_QUIT while the panel is still open, as an application does that
    // quits under it.
    PostQuitMessage(7);
    mHasLeft = true;
}

std::string PanelUser::title() const {
    return textOf(mDialog);
}

// --- Tabs ---

HWND PanelUser::tabControl() const {
    return FindWindowExA(mDialog, nullptr, WC_TABCONTROLA, nullptr);
}

Texts PanelUser::tabs() const {
    Texts names;
    for (int index = 0; index < TabCtrl_GetItemCount(tabControl()); ++index) {
        TextBuffer name{};
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = name.data();
        item.cchTextMax = name.size();
        SendMessageA(tabControl(), TCM_GETITEMA, index, reinterpret_cast<LPARAM>(&item));
        names.emplace_back(name.data());
    }
    return names;
}

void PanelUser::selectTab(const std::string& name) const {
    RECT tab{};
    TabCtrl_GetItemRect(tabControl(), placeOf(name, tabs()), &tab);
    // A tab from 2 to 62 across and 2 to 20 down is clicked at (32, 11). The mouse is used because
    // TCM_SETCURSEL would change the tab without notifying the parent, and the page would not
    // follow.
    const LPARAM middle = MAKELPARAM((tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
    SendMessageA(tabControl(), WM_LBUTTONDOWN, MK_LBUTTON, middle);
    SendMessageA(tabControl(), WM_LBUTTONUP, 0, middle);
    // Relies on each page window having its tab's name as its text.
    EXPECT_EQ(textOf(page()), name);
}

HWND PanelUser::page() const {
    std::vector<HWND> visible;
    for (HWND child = GetWindow(tabControl(), GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child)) {
            visible.push_back(child);
        }
    }
    EXPECT_EQ(visible.size(), 1U);
    // Throws if no page is visible.
    return visible.at(0);
}

// --- Looking ---

std::vector<HWND> PanelUser::shown(const char* windowClass) const {
    std::vector<HWND> controls;
    HWND parent = page();
    // Each search starts behind the control found last, and null starts at the first child. Hidden
    // controls are passed over and take no index.
    for (HWND control = nullptr; (control = FindWindowExA(parent, control, windowClass, nullptr)) != nullptr;) {
        if (IsWindowVisible(control)) {
            controls.push_back(control);
        }
    }
    return controls;
}

HWND PanelUser::button(const std::string& text, size_t index) const {
    std::vector<HWND> buttons = shown(WC_BUTTONA);
    // The index counts only buttons with this text: among Reset, Apply, Reset, index 1 of Reset is
    // the third button.
    std::erase_if(buttons, [&](HWND control) { return textOf(control) != text; });
    return buttons.at(index);
}

HWND PanelUser::combo(size_t index) const {
    return shown(WC_COMBOBOXA).at(index);
}

HWND PanelUser::fader(size_t index) const {
    return shown(TRACKBAR_CLASSA).at(index);
}

size_t PanelUser::faderCount() const {
    return shown(TRACKBAR_CLASSA).size();
}

Texts PanelUser::labels() const {
    return textsOf(shown(WC_STATICA), [](HWND) { return true; });
}

Texts PanelUser::enabledButtons() const {
    return textsOf(shown(WC_BUTTONA), [](HWND control) {
        // Group boxes are of the button class as well, and only their style tells them from
        // buttons that can be pressed.
        return IsWindowEnabled(control) && (GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) != BS_GROUPBOX;
    });
}

Texts PanelUser::checkedButtons() const {
    return textsOf(shown(WC_BUTTONA),
                   [](HWND control) { return SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED; });
}

Texts PanelUser::entries(size_t comboIndex) const {
    HWND box = combo(comboIndex);
    Texts texts;
    for (LRESULT index = 0; index < SendMessageA(box, CB_GETCOUNT, 0, 0); ++index) {
        TextBuffer text{};
        SendMessageA(box, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
        texts.emplace_back(text.data());
    }
    return texts;
}

std::string PanelUser::chosen(size_t comboIndex) const {
    const LRESULT index = SendMessageA(combo(comboIndex), CB_GETCURSEL, 0, 0);
    return index != CB_ERR ? entries(comboIndex).at(index) : "";
}

// --- Working the controls ---

void PanelUser::click(const std::string& text, size_t index) const {
    SendMessageA(usable(button(text, index)), BM_CLICK, 0, 0);
}

// One arrow key from the neighbouring entry, so that the box itself reports the change and passes no other on the way.
void PanelUser::choose(size_t comboIndex, const std::string& entry) const {
    HWND box = usable(combo(comboIndex));
    const size_t place = placeOf(entry, entries(comboIndex));
    // CB_SETCURSEL sends no notification, the key does. For place 2 this selects 1 and the down
    // key moves to 2; for place 0 it selects 1 and the up key moves to 0.
    SendMessageA(box, CB_SETCURSEL, place > 0 ? place - 1 : 1, 0);
    SendMessageA(box, WM_KEYDOWN, place > 0 ? VK_DOWN : VK_UP, 0);
}

void PanelUser::pressKey(size_t faderIndex, WPARAM key) const {
    SendMessageA(usable(fader(faderIndex)), WM_KEYDOWN, key, 0);
}

void PanelUser::releaseKey(size_t faderIndex, WPARAM key) const {
    SendMessageA(usable(fader(faderIndex)), WM_KEYUP, key, 0);
}

}  // namespace test
