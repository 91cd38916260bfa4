// The controls of one mixer strip: a mute box, a fader for each channel and a box that gangs the faders. The windows
// belong to the page that they are made on.
#pragma once

#include <array>
#include <cstdint>

#include "asio/panel/zk_control.h"
#include "shared/selectors_record.h"

constexpr int32_t kMixerRowHeight = 18;
constexpr int32_t kMixerRowPitch = kMixerRowHeight + 2;
constexpr int32_t kSmallestGroupWidth = 75;

class MixerStrip {
public:
    // The area's width is that of one channel.
    void createStrip(ZkControl& page, const MixerControl& strip, ZkRect area);

    void updateStrip(const MixerControl& strip) const;
    void show(bool shown) const;

    // Carries what the user did with a control into the strip. False if the control is not one of these.
    bool stripCommand(MixerControl& strip, HWND control) const;

private:
    HWND mMute = nullptr;
    std::array<HWND, MixerControl::kMaxChannels> mFaders{};
    HWND mGang = nullptr;
};
