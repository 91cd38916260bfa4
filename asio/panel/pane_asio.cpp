/*
 * Shows the ASIO settings: the process's priority, the performance mode and the latencies that
 * follow from it. A new priority takes effect at once, while a new mode is only remembered here
 * for the panel to hand on. The latencies are a preview for the remembered mode and the USB tab's
 * pending rate, so they are worked out again whenever the mode changes or the page is shown.
 */
#include "asio/panel/pane_asio.h"

#include <algorithm>

#include "asio/driver/zk_asio_driver.h"
#include "asio/driver/zk_device_manager.h"
#include "asio/panel/control_access.h"
#include "asio/panel/control_panel.h"
#include "asio/panel/pane_devices.h"
#include "shared/performance_modes.h"

namespace {

struct Priority {
    const char* name;
    DWORD priorityClass;
};

// The position in this table is also the index in the combo box, and kNormalPriority points into
// it. Reordering the entries means changing that constant as well.
constexpr Priority kPriorities[] = {
    {"Low", IDLE_PRIORITY_CLASS},      {"Below Normal", BELOW_NORMAL_PRIORITY_CLASS},
    {"Normal", NORMAL_PRIORITY_CLASS}, {"Above Normal", ABOVE_NORMAL_PRIORITY_CLASS},
    {"High", HIGH_PRIORITY_CLASS},
};

// Also stands for a class that has no entry.
constexpr int32_t kNormalPriority = 2;

// Modes count from 1 and these entries from 0, so the code adds 1 to a choice and takes 1 from a
// mode.
constexpr const char* kModeNames[kPerformanceModeCount] = {"Highspeed", "Rapid",          "Fast",
                                                           "Normal",    "Relaxed Normal", "Relaxed"};

constexpr uint32_t kMsPerSecond = 1000;

void showLatency(HWND label, const char* pattern, uint32_t frames, uint32_t rate) {
    ZkString text;
    // Whole milliseconds, rounded down: 256 frames at 48000 give 5. A rate of 0 shows 0 instead of
    // dividing by it. The product has 32 bits, which is enough for up to about 4.29 million
    // frames.
    text.format(pattern, frames, rate != 0 ? frames * kMsPerSecond / rate : 0);
    setControlText(label, text.cStr());
}

}  // namespace

PaneASIO::PaneASIO(const ControlPanel& panel, HWND tabs, ZkAsioDriver& driver)
    : ZkTabPane(tabs, "ASIO"),
      mPanel(panel),
      mDriver(driver),
      mPerformanceMode(driver.deviceManager()->getPerformanceMode()) {
    // The controls must exist before refresh, which fills the combo box and both labels.
    buildControls();
    refresh();
}

void PaneASIO::buildControls() {
    // The host always gets 32-bit samples.
    createGroupBox("ASIO resolution", {10, 74, 150, 100});
    enableControl(createRadioButton("16 Bit", {14, 88, 80, 20}), false);
    enableControl(createRadioButton("24 Bit", {14, 108, 80, 20}), false);
    setCheck(createRadioButton("32 Bit", {14, 128, 80, 20}), true);

    createLabel("Application priority:", {170, 98, 110, 18});
    mPriorityCombo = createComboBox({285, 94, 130, 21});
    for (const Priority& priority : kPriorities) {
        comboAddString(mPriorityCombo, priority.name);
    }
    showProcessPriority();

    createGroupBox("System performance", {10, 178, 340, 81});
    mPerformanceCombo = createComboBox({14, 194, 132, 21});
    for (const char* name : kModeNames) {
        comboAddString(mPerformanceCombo, name);
    }
    mOutputLatency = createLabel("Output latency:", {14, 217, 332, 18});
    mInputLatency = createLabel("Input latency:", {14, 237, 332, 18});
}

void PaneASIO::onCommand(ControlId id, HWND control) {
    const int32_t choice = id.kind == ControlKind::ComboBox ? comboGetSelection(control) : kNoSelection;
    // Controls other than combo boxes also end here, as does a combo box without a selection, so
    // below this point choice is a usable index.
    if (choice == kNoSelection) {
        return;
    }
    if (control == mPriorityCombo) {
        SetPriorityClass(GetCurrentProcess(), kPriorities[choice].priorityClass);
        // Reads the class back from the system, so the combo box shows what the process really
        // has, even if the change was refused.
        showProcessPriority();
    } else if (control == mPerformanceCombo) {
        mPerformanceMode = choice + 1;
        refresh();
    }
}

void PaneASIO::onShow(bool shown) {
    if (shown) {
        // The pending rate may have changed on the USB tab while this page was hidden.
        refresh();
    }
}

void PaneASIO::showProcessPriority() const {
    const Priority* found =
        std::ranges::find(kPriorities, GetPriorityClass(GetCurrentProcess()), &Priority::priorityClass);
    // A class without an entry, such as real-time, is shown as Normal; the process itself is not
    // changed.
    comboSetSelection(mPriorityCombo, found != std::end(kPriorities) ? found - kPriorities : kNormalPriority);
}

// A pending rate other than 0 comes first. Without a USB tab or such a rate, the driver's own rate
// is used, cut to a whole number.
uint32_t PaneASIO::previewRate() const {
    if (mPanel.usbTab() != nullptr && mPanel.usbTab()->pendingRate() != 0) {
        return mPanel.usbTab()->pendingRate();
    }
    ASIOSampleRate rate = 0;
    mDriver.getSampleRate(&rate);
    return static_cast<uint32_t>(rate);
}

void PaneASIO::refresh() const {
    comboSetSelection(mPerformanceCombo, mPerformanceMode - 1);
    const uint32_t rate = previewRate();
    uint32_t input = 0;
    uint32_t output = 0;
    uint32_t bufferSize = 0;
    // Takes the mode and rate chosen in the panel, which need not be those that the driver is
    // running with.
    mDriver.computeLatencies(mPerformanceMode, rate, input, output, bufferSize);
    showLatency(mOutputLatency, "Output latency: %d samples / %d ms", output, rate);
    showLatency(mInputLatency, "Input latency: %d samples / %d ms", input, rate);
}
