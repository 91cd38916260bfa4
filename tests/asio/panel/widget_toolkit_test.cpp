// What the toolkit promises beyond the panel's own use of it.
#include "asio/panel/widget_toolkit.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <vector>

#include "asio/panel/control_access.h"
#include "asio/panel/x_scroll_bar.h"
#include "asio/panel/zk_modal_dialog.h"
#include "asio/panel/zk_tab_pane.h"

namespace test {
namespace {

constexpr ZkRect kAnywhere{10, 10, 60, 100};

class ListeningDialog : public ZkModalDialog {
public:
    // The owner handle of -1 names no window, and the dialog must still come up, then with no
    // owner at all.
    ListeningDialog() : ZkModalDialog(reinterpret_cast<HWND>(intptr_t{-1}), "", {1, 200, 424, 312}) {}

    void onCommand(ControlId /*id*/, HWND control) override { heard.push_back(control); }

    std::vector<HWND> heard;
};

// Members are initialised in the order they are declared, so the toolkit is set up before mDialog
// makes its window. Keep mInitialised first.
class Toolkit : public testing::Test {
protected:
    const bool mInitialised = initWidgetToolkit(GetModuleHandleA(nullptr));
    ListeningDialog mDialog;
};

TEST_F(Toolkit, ADialogHasTheWantedClientAreaAndStaysOnTheScreen) {
    RECT client{};
    RECT frame{};
    GetClientRect(mDialog.window(), &client);
    GetWindowRect(mDialog.window(), &frame);
    EXPECT_EQ(std::pair(client.right, client.bottom), (std::pair<LONG, LONG>(424, 312)));
    // The bottom edge is 200 + 312 = 512. The left edge is 0 although 1 was asked for.
    EXPECT_EQ(std::pair(frame.left, frame.bottom), (std::pair<LONG, LONG>(0, 512)));
    EXPECT_EQ(GetWindow(mDialog.window(), GW_OWNER), nullptr);
}

TEST_F(Toolkit, APushButtonEndsTheLoopAsItsFlagsSay) {
    const std::tuple<bool, bool, int32_t> codes[] = {
        {true, false, 1}, {false, true, 2}, {true, true, 2}, {false, false, -1}};
    for (const auto& [ok, cancel, code] : codes) {
        // Posted, not sent: the click has to wait in the queue until runModal takes it out, or it
        // would come before there is a loop to end.
        PostMessageA(mDialog.createPushButton("", kAnywhere, ok, cancel), BM_CLICK, 0, 0);
        // A button with neither flag leaves the loop running. The close message, queued behind the
        // click, then ends it with -1.
        if (code == -1) {
            PostMessageA(mDialog.window(), WM_CLOSE, 0, 0);
        }
        EXPECT_EQ(mDialog.runModal(), code);
    }
    EXPECT_EQ(mDialog.heard.size(), std::size(codes));
}

TEST_F(Toolkit, OnlyATrackingBarReportsItsMovements) {
    for (const bool tracking : {true, false}) {
        HWND bar = mDialog.createTrackBar(kAnywhere, INT16_MIN, 100, tracking, 4096);
        trackBarSetPos(bar, 0);
        // Drops whatever the setup and the previous bar have reported.
        mDialog.heard.clear();
        SendMessageA(bar, WM_KEYDOWN, VK_HOME, 0);
        // A plain trackbar goes to its minimum on Home. Here Home gives the maximum, so positions
        // run against the control's own.
        EXPECT_EQ(trackBarGetPos(bar), 100);
        SendMessageA(bar, WM_KEYDOWN, VK_END, 0);
        EXPECT_EQ(trackBarGetPos(bar), INT16_MIN);
        SendMessageA(bar, WM_KEYUP, VK_END, 0);
        EXPECT_EQ(mDialog.heard, std::vector(tracking ? 2 : 1, bar));
    }
}

TEST_F(Toolkit, ACursorOfAnUnknownKindChangesNothing) {
    const std::pair<int32_t, const char*> cursors[] = {{2, IDC_WAIT},     {7, IDC_SIZENWSE}, {4, IDC_SIZENS},
                                                       {9, IDC_SIZENESW}, {10, IDC_SIZEWE},  {11, IDC_SIZEWE}};
    for (const auto& [kind, cursor] : cursors) {
        mDialog.setCursorKind(static_cast<CursorKind>(kind));
        EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, cursor)) << kind;
    }
    // Kind 11 has left both the cursor and the stored kind as kind 10 set them.
    EXPECT_EQ(mDialog.cursorKind(), CursorKind::SizeLeft);
    mDialog.setCursorKind(CursorKind::Hidden);
    EXPECT_EQ(GetCursor(), nullptr);
}

TEST_F(Toolkit, APageLivesAsLongAsItsWindowEvenWithoutItsTab) {
    struct Page : ZkTabPane {
        Page(HWND tabs, int32_t& count) : ZkTabPane(tabs, ""), alive(++count) {}
        ~Page() override { --alive; }
        int32_t& alive;
    };
    int32_t alive = 0;
    HWND tabs = mDialog.createTabControl(kAnywhere);
    new Page(tabs, alive);
    // Only the tab goes. The page is still a child window, so one tab and two living pages remain
    // until the control is destroyed and takes both along.
    tabRemove(tabs, new Page(tabs, alive));
    EXPECT_EQ(std::pair(tabCount(tabs), alive), std::pair(1, 2));
    destroyControl(tabs);
    EXPECT_EQ(alive, 0);
}

TEST_F(Toolkit, AScrollRangeKeepsItsPositionAndPageInside) {
    XScrollBar(mDialog.window()).setRange(0, 10, 12, 5);
    SCROLLINFO shown{sizeof(shown), SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(mDialog.window(), SB_HORZ, &shown);
    // 9 + 1 is 10, the end of the range, so neither 12 nor 5 gets through.
    EXPECT_EQ(std::pair(shown.nPos, shown.nPage), std::pair(9, 1U));
}

}  // namespace
}  // namespace test
