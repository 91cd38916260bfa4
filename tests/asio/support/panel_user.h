// Somebody in front of the control panel, who sees only what is shown and can work only what is enabled.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/asio/support/test_host.h"

namespace test {

using Texts = std::vector<std::string>;

class PanelUser {
public:
    using Visit = std::function<void(PanelUser&)>;

    // Asks the driver for its panel, makes the visit from the panel's own loop, and presses Close unless the visit has
    // ended it otherwise. Answers what the driver answers.
    static ASIOError open(const TestHost& host, const Visit& visit);

    HWND dialog() const { return mDialog; }
    std::string title() const;

    Texts tabs() const;
    void selectTab(const std::string& name) const;
    HWND page() const;

    // The controls of the page that is shown count in the order of their making. These throw if there is no such one.
    HWND button(const std::string& text, size_t index = 0) const;
    HWND combo(size_t index) const;
    HWND fader(size_t index) const;
    size_t faderCount() const;

    Texts labels() const;
    Texts enabledButtons() const;
    Texts checkedButtons() const;
    Texts entries(size_t comboIndex) const;
    // Empty without a selection.
    std::string chosen(size_t comboIndex) const;

    void click(const std::string& text, size_t index = 0) const;
    void choose(size_t comboIndex, const std::string& entry) const;
    // A fader moves when the key goes down, and is let go when it comes up.
    void pressKey(size_t faderIndex, WPARAM key) const;
    void releaseKey(size_t faderIndex, WPARAM key) const;

    void closeWindow();
    void quitApplication();

private:
    static void CALLBACK onTimer(HWND window, UINT message, UINT_PTR timer, DWORD time);

    HWND tabControl() const;
    std::vector<HWND> shown(const char* windowClass) const;

    HWND mDialog = nullptr;
    bool mHasLeft = false;
};

}  // namespace test
