/*
 * Lays out a bank's controls and carries values between them and the bank's record. createGroup
 * must run first, since it makes the windows and decides whether there is a combo box. After that,
 * updateGroup writes the record to the windows, and groupCommand writes a user's action back into
 * the record. Both go by isLive, which picks the strips that are in use at the moment.
 */
#include "asio/panel/mixer_group.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>

#include "asio/panel/control_access.h"

namespace {

// Between the group box and what it holds.
constexpr int32_t kSideInset = 2;
constexpr int32_t kTitleHeight = 14;
constexpr int32_t kBottomInset = 5;

// The count comes from a record, so it is clamped to what the arrays hold. The loops here run over
// this span and thus stay inside mStrips too.
std::span<const MixerControl> stripsOf(const MixerBank& bank) {
    return std::span(bank.strips).first(std::clamp<int32_t>(bank.stripCount, 0, MixerBank::kMaxStrips));
}

// strnlen stops at the end of the array, which matters for a name that fills it without a
// terminator.
std::string textOf(const MixerName& name) {
    return {name.data(), strnlen(name.data(), name.size())};
}

// Beside others, a single fader takes two columns, to leave room for its name.
int32_t columnsBesideOthers(const MixerControl& strip) {
    return strip.volumeCount() == 1 ? 2 : static_cast<int32_t>(strip.volumeCount());
}

ZkRect belowFirstRow(ZkRect area) {
    return {area.x, area.y + kMixerRowPitch, area.width, area.height - kMixerRowPitch};
}

}  // namespace

// A selection of 4 gives 2. With no bit set, or with several as in 6, there is no single choice
// and the result is kNoSelection.
int32_t indexOfSelection(uint8_t selection) {
    return std::has_single_bit(selection) ? std::countr_zero(selection) : kNoSelection;
}

void comboAddName(HWND combo, const MixerName& name) {
    comboAddString(combo, textOf(name).c_str());
}

// A selector bank needs room for its widest strip only, a mixer bank for all of them together.
// Strips with one and two faders need 2 columns in a selector bank, but 2 + 2 = 4 in a mixer bank.
// A strip with neither volume nor mute adds nothing.
int32_t MixerGroup::groupColumns(const MixerBank& bank) {
    int32_t columns = 0;
    for (const MixerControl& strip : stripsOf(bank)) {
        if (strip.hasVolume == 0 && strip.hasMute == 0) {
            continue;
        }
        const auto channels = static_cast<int32_t>(strip.volumeCount());
        if (bank.kind == MixerBankKind::Selector) {
            columns = std::max(columns, channels);
        } else if (bank.kind == MixerBankKind::Mixer) {
            columns += bank.stripCount > 1 ? columnsBesideOthers(strip) : channels;
        }
    }
    return columns;
}

// With faders 30 wide, four columns give 120, while one column is raised to the minimum of 75.
int32_t MixerGroup::groupWidth(const MixerBank& bank, int32_t stripWidth) {
    return stripsOf(bank).empty() ? 0 : std::max(groupColumns(bank) * stripWidth, kSmallestGroupWidth);
}

void MixerGroup::createGroup(ZkControl& page, const MixerBank& bank, const char* title, ZkRect area) {
    if (stripsOf(bank).empty()) {
        return;
    }
    page.createGroupBox(title, {area.x, area.y, groupWidth(bank, area.width), area.height});
    // The width stays that of one fader's column, as createStrip expects. An area 200 high leaves
    // 200 - 14 - 5 = 181 inside the box.
    const ZkRect inside{area.x + kSideInset, area.y + kTitleHeight, area.width,
                        area.height - kTitleHeight - kBottomInset};
    // A lone strip needs no combo box or label, whatever the bank's kind, and gets the full
    // height. mSelector stays null, which makes the strip live.
    if (bank.stripCount == 1) {
        mStrips[0].createStrip(page, bank.strips[0], inside);
    } else if (bank.kind == MixerBankKind::Selector) {
        createSelectedStrips(page, bank, inside);
    } else if (bank.kind == MixerBankKind::Mixer) {
        createStripsSideBySide(page, bank, inside);
    }
}

// All strips are made in the same place, one over the other, and updateGroup hides those that are
// not selected. The names are added in strip order because groupCommand uses the combo box's index
// as the strip's index.
void MixerGroup::createSelectedStrips(ZkControl& page, const MixerBank& bank, ZkRect area) {
    mSelector = page.createComboBox({area.x, area.y, groupWidth(bank, area.width) - 2 * kSideInset, kMixerRowHeight});
    for (size_t index = 0; index < stripsOf(bank).size(); ++index) {
        comboAddName(mSelector, bank.strips[index].name);
        mStrips[index].createStrip(page, bank.strips[index], belowFirstRow(area));
    }
}

void MixerGroup::createStripsSideBySide(ZkControl& page, const MixerBank& bank, ZkRect area) {
    for (size_t index = 0; index < stripsOf(bank).size(); ++index) {
        const MixerControl& strip = bank.strips[index];
        page.createLabel(textOf(strip.name).c_str(), {area.x, area.y, kSmallestGroupWidth, kMixerRowHeight});
        mStrips[index].createStrip(page, strip, belowFirstRow(area));
        // Each strip moves the next one along by its own columns, so a single fader moves it by
        // two.
        area.x += columnsBesideOthers(strip) * area.width;
    }
}

// Without a combo box every strip is live; with one, only the strip whose bit is set in the
// selection.
bool MixerGroup::isLive(const MixerBank& bank, size_t strip) const {
    return mSelector == nullptr || indexOfSelection(bank.selection) == static_cast<int32_t>(strip);
}

void MixerGroup::updateGroup(const MixerBank& bank) const {
    // kNoSelection clears the combo box, and a null combo box is skipped by the call.
    comboSetSelection(mSelector, indexOfSelection(bank.selection));
    for (size_t index = 0; index < stripsOf(bank).size(); ++index) {
        if (isLive(bank, index)) {
            mStrips[index].updateStrip(bank.strips[index]);
        } else {
            mStrips[index].show(false);
        }
    }
}

bool MixerGroup::groupCommand(MixerBank& bank, HWND control) const {
    const auto strips = static_cast<int32_t>(stripsOf(bank).size());
    if (control == mSelector) {
        // Having no selection gives -1, which leaves the bank as it was. Otherwise the index
        // becomes a bit: the third item, index 2, stores 4.
        const int32_t chosen = std::min(comboGetSelection(mSelector), strips - 1);
        if (chosen >= 0) {
            bank.selection = 1 << chosen;
        }
        return true;
    }
    for (int32_t index = 0; index < strips; ++index) {
        // Strips that are not live are passed over, so a command can change only a strip that is
        // in use.
        if (isLive(bank, index) && mStrips[index].stripCommand(bank.strips[index], control)) {
            return true;
        }
    }
    return false;
}
