// The controls of one bank of strips, in a titled box. A mixer bank shows its strips side by side; a selector bank
// shows the one that its combo box names. The windows belong to the page that they are made on.
#pragma once

#include <array>
#include <cstdint>

#include "asio/panel/mixer_strip.h"

// The place of a selection's only set bit, or kNoSelection.
int32_t indexOfSelection(uint8_t selection);

// A record's name need not be terminated.
void comboAddName(HWND combo, const MixerName& name);

class MixerGroup {
public:
    // How many faders' widths the bank needs.
    static int32_t groupColumns(const MixerBank& bank);
    // 0 for a bank without strips.
    static int32_t groupWidth(const MixerBank& bank, int32_t stripWidth);

    // The area's width is that of one fader's column.
    void createGroup(ZkControl& page, const MixerBank& bank, const char* title, ZkRect area);

    void updateGroup(const MixerBank& bank) const;

    // Carries what the user did with a control into the bank. False if the control is not one of these.
    bool groupCommand(MixerBank& bank, HWND control) const;

private:
    void createSelectedStrips(ZkControl& page, const MixerBank& bank, ZkRect area);
    void createStripsSideBySide(ZkControl& page, const MixerBank& bank, ZkRect area);
    bool isLive(const MixerBank& bank, size_t strip) const;

    HWND mSelector = nullptr;
    std::array<MixerStrip, MixerBank::kMaxStrips> mStrips;
};
