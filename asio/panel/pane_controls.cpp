/*
 * Lays out a page of combo boxes and mixer groups from one SelectorsRecord and carries the user's
 * changes back to the device. rebuild() empties the page, reads the record, then runs layout() and
 * updateAll(). A command goes through handleControl(), where changeRecord() finds the control by
 * its handle and edits mRecord, writeSelectors() passes the record on, and updateAll() shows it
 * again. kGroups and mGroups run in parallel, so one index means the same bank in both.
 */
#include "asio/panel/pane_controls.h"

#include <algorithm>
#include <utility>

#include "asio/driver/zk_device_manager.h"
#include "asio/panel/control_access.h"

namespace {

constexpr int32_t kMargin = 5;
constexpr int32_t kGroupSpacing = 5;
constexpr int32_t kNarrowestStrip = 40;
constexpr int32_t kWidestStrip = 50;
constexpr int32_t kColumnsOnOnePage = 8;
constexpr int32_t kScrollBarHeight = 16;

struct GroupRow {
    const char* title;
    MixerBank SelectorsRecord::* bank;
};

constexpr GroupRow kGroups[] = {
    {"Monitor", &SelectorsRecord::monitorBank},
    {"Input", &SelectorsRecord::inBank},
    {"Output", &SelectorsRecord::outBank},
};

// A bank without strips takes no room at all, not even the spacing, so the groups beside it close
// up.
int32_t spaceFor(const MixerBank& bank, int32_t stripWidth) {
    return bank.stripCount > 0 ? MixerGroup::groupWidth(bank, stripWidth) + kGroupSpacing : 0;
}

// The entries of the input monitor's combo box.
enum MonitorChoice : int32_t { kMonitorOn, kMonitorOff, kMonitorByHost };
constexpr const char* kMonitorChoiceNames[] = {"on", "off", "ASIO controlled"};

// Control by the host wins: InputMonitoringOn counts only while InputMonitoringASIOControlled is
// 0.
MonitorChoice monitorChoiceOf(const SelectorsRecord& record) {
    if (record.InputMonitoringASIOControlled != 0) {
        return kMonitorByHost;
    }
    return record.InputMonitoringOn != 0 ? kMonitorOn : kMonitorOff;
}

}  // namespace

PaneControls::PaneControls(HWND tabs, ZkDeviceManager& manager) : ZkTabPane(tabs, "Controls"), mManager(manager) {}

void PaneControls::rebuild() {
    destroyAllControls();
    // Cleared first, so that nothing of the previous device stays behind when there is no current
    // one.
    mRecord = {};
    if (ZkWinDevice* device = mManager.currentDevice()) {
        device->readSelectors(mRecord);
        layout();
        updateAll();
    }
}

void PaneControls::destroyAllControls() {
    // Fetches the first child anew each time, because destroying a window changes the list being
    // walked.
    while (HWND control = GetWindow(window(), GW_CHILD)) {
        destroyControl(control);
    }
    mSyncCombo = nullptr;
    mInputMonitorCombo = nullptr;
    mGroups = {};
    // layout() sets a range only for a page that scrolls, so the old range has to go here.
    mScrollBar.setRange(0, 0, 0, 0);
}

// --- Layout ---

void PaneControls::layout() {
    RECT page{};
    GetClientRect(window(), &page);
    const int32_t headerHeight = createHeaderRow();
    const int32_t stripWidth = chooseStripWidth(page.right - 2 * kMargin);
    const int32_t width = kMargin + widthOfGroups(stripWidth);
    // The width ends with the spacing after the last group, which may fall off the page without
    // need for scrolling.
    const bool scrolls = width - kGroupSpacing > page.right;
    // The condition is the whole "or": more than eight columns reserve the bar's height even if
    // they fit the width.
    const int32_t barHeight = scrolls || totalColumns() > kColumnsOnOnePage ? kScrollBarHeight : 0;

    ZkRect area{kMargin, kMargin + headerHeight, stripWidth, page.bottom - headerHeight - barHeight - 2 * kMargin};
    for (size_t group = 0; group < mGroups.size(); ++group) {
        const MixerBank& bank = mRecord.*kGroups[group].bank;
        mGroups[group].createGroup(*this, bank, kGroups[group].title, area);
        area.x += spaceFor(bank, stripWidth);
    }
    if (scrolls) {
        mScrollBar.setRange(0, width, 0, page.right);
    }
}

int32_t PaneControls::createHeaderRow() {
    int32_t x = kMargin;
    if (mRecord.syncKind > 0) {
        createLabel("Sync", {x, kMargin + 2, 40, kMixerRowHeight});
        mSyncCombo = createComboBox({x + 45, kMargin, 100, kMixerRowHeight});
        // The device's count is capped at the size of the name array.
        for (size_t source = 0; source < std::min<size_t>(mRecord.syncKind, SelectorsRecord::kMaxSyncOptions);
             ++source) {
            comboAddName(mSyncCombo, mRecord.syncOptionNames[source]);
        }
        x += 160;
    }
    if (mRecord.hasInputMonitoring != 0) {
        createLabel("Input monitor", {x, kMargin + 2, 80, kMixerRowHeight});
        mInputMonitorCombo = createComboBox({x + 85, kMargin, 120, kMixerRowHeight});
        for (const char* name : kMonitorChoiceNames) {
            comboAddString(mInputMonitorCombo, name);
        }
    }
    return mRecord.syncKind > 0 || mRecord.hasInputMonitoring != 0 ? kMixerRowPitch : 0;
}

int32_t PaneControls::totalColumns() const {
    int32_t total = 0;
    for (const GroupRow& group : kGroups) {
        total += MixerGroup::groupColumns(mRecord.*group.bank);
    }
    return total;
}

// A group of one column is about as wide as two.
int32_t PaneControls::chooseStripWidth(int32_t usableWidth) const {
    // Columns of one-column groups count twice. With 2, 1 and 2 columns the divisor is 6, so 270
    // usable pixels give strips of 45; 420 would give 70, which is cut to 50. Without columns
    // there is nothing to divide by, and the narrowest strip is returned.
    const auto isNarrow = [this](const GroupRow& group) { return MixerGroup::groupColumns(mRecord.*group.bank) == 1; };
    const int32_t columns = totalColumns() + static_cast<int32_t>(std::ranges::count_if(kGroups, isNarrow));
    return columns > 0 ? std::clamp(usableWidth / columns, kNarrowestStrip, kWidestStrip) : kNarrowestStrip;
}

int32_t PaneControls::widthOfGroups(int32_t stripWidth) const {
    int32_t width = 0;
    for (const GroupRow& group : kGroups) {
        width += spaceFor(mRecord.*group.bank, stripWidth);
    }
    return width;
}

void PaneControls::updateAll() {
    comboSetSelection(mSyncCombo, indexOfSelection(mRecord.SyncSelection));
    comboSetSelection(mInputMonitorCombo, monitorChoiceOf(mRecord));
    for (size_t group = 0; group < mGroups.size(); ++group) {
        mGroups[group].updateGroup(mRecord.*kGroups[group].bank);
    }
}

// --- The user's changes ---

void PaneControls::onCommand(ControlId id, HWND control) {
    if (id.kind != ControlKind::PushButton) {
        handleControl(control);
    }
}

void PaneControls::handleControl(HWND control) {
    ZkWinDevice* device = mManager.currentDevice();
    if (!changeRecord(control) || device == nullptr) {
        return;
    }
    // Cleared before the write, so that a nonzero value afterwards comes from this write.
    // mRestartNeeded collects the results and stays true once set.
    mRecord.reconfigured = 0;
    device->writeSelectors(mRecord);
    mRestartNeeded |= mRecord.reconfigured != 0;
    updateAll();
}

bool PaneControls::changeRecord(HWND control) {
    if (control == mSyncCombo) {
        return changeSyncSelection();
    }
    if (control == mInputMonitorCombo) {
        return changeInputMonitoring();
    }
    for (size_t group = 0; group < mGroups.size(); ++group) {
        if (mGroups[group].groupCommand(mRecord.*kGroups[group].bank, control)) {
            return true;
        }
    }
    return false;
}

bool PaneControls::changeSyncSelection() {
    const int32_t source = comboGetSelection(mSyncCombo);
    // The record holds the source as a bit, not as an index: entry 2 becomes 4, and no selection
    // becomes 0.
    const uint8_t selection = source != kNoSelection ? 1 << source : 0;
    return std::exchange(mRecord.SyncSelection, selection) != selection;
}

bool PaneControls::changeInputMonitoring() {
    const int32_t choice = comboGetSelection(mInputMonitorCombo);
    if (choice == kNoSelection || choice == monitorChoiceOf(mRecord)) {
        return false;
    }
    mRecord.InputMonitoringASIOControlled = choice == kMonitorByHost ? 1 : 0;
    // Handing control to the host leaves InputMonitoringOn as it was.
    if (choice != kMonitorByHost) {
        mRecord.InputMonitoringOn = choice == kMonitorOn ? 1 : 0;
    }
    return true;
}
