/*
 * Shows a fixed text in a single label, made in the constructor; the page handles no commands and
 * keeps no state.
 */
#include "asio/panel/pane_credits.h"

namespace {

constexpr char kCredits[] =
    "TZ3 USB audio driver package\n"
    "\n"
    "The USB driver, the system sound adapter, the ASIO driver and this panel were written by the TZ3 driver team.\n"
    "\n"
    "Thank you for trusting us with your recordings.";

}  // namespace

PaneCredits::PaneCredits(HWND tabs) : ZkTabPane(tabs, "Credits") {
    createLabel(kCredits, {12, 76, 402, 178});
}
