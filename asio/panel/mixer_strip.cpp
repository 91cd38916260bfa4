/*
 * Creates the windows of one strip and moves its values to and from the record. createStrip
 * decides from the record which windows exist. updateStrip shows the record's state, and
 * stripCommand changes only the record, so the windows follow at the next updateStrip.
 */
#include "asio/panel/mixer_strip.h"

#include <algorithm>

#include "asio/panel/control_access.h"

namespace {

constexpr int32_t kMuteWidth = 50;
constexpr int32_t kLongGangTextWidth = 110;
constexpr int32_t kMostTicks = 16;

// Doubles the spacing until at most 16 steps remain: a range of 100 goes through 100, 50 and 25 to
// 12, which gives a frequency of 8. An empty range keeps 1.
uint16_t tickFrequencyOf(const MixerVolume& volume) {
    uint16_t frequency = 1;
    while ((volume.maximum - volume.minimum) / frequency > kMostTicks) {
        frequency *= 2;
    }
    return frequency;
}

}  // namespace

void MixerStrip::createStrip(ZkControl& page, const MixerControl& strip, ZkRect area) {
    const auto channels = static_cast<int32_t>(strip.volumeCount());
    if (channels == 0) {
        return;
    }
    mMute = page.createCheckBox("Mute", {area.x, area.y, kMuteWidth, kMixerRowHeight});
    enableControl(mMute, strip.hasMute != 0);

    if (channels > 1) {
        // The box takes the bottom row across all the faders. Two channels 40 wide give 76, which
        // has room for the short text only; three give 116 and the long one.
        const ZkRect box{area.x, area.y + area.height - kMixerRowPitch, channels * area.width - 4, kMixerRowHeight};
        mGang = page.createCheckBox(box.width < kLongGangTextWidth ? "Gang" : "Gang mode", box);
    }

    // A single fader is centred in the smallest group: at a width of 30 it moves right by (75 -
    // 30) / 2 = 22.
    const int32_t centring = channels == 1 ? (kSmallestGroupWidth - area.width) / 2 : 0;
    // One row is kept free above for the mute box and one below for the gang box, even where there
    // is no gang box.
    ZkRect fader{area.x + 1 + centring, area.y + kMixerRowPitch, area.width - 5, area.height - 2 * kMixerRowPitch};
    for (int32_t channel = 0; channel < channels; ++channel, fader.x += area.width) {
        // A strip without volume still gets its faders, with a default range and disabled.
        const MixerVolume range = strip.hasVolume != 0 ? strip.volumes[channel] : MixerVolume{};
        mFaders[channel] = page.createTrackBar(fader, range.minimum, range.maximum, false, tickFrequencyOf(range));
        enableControl(mFaders[channel], strip.hasVolume != 0);
    }
}

void MixerStrip::updateStrip(const MixerControl& strip) const {
    const bool muted = strip.hasMute != 0 && strip.Mute == 1;
    setCheck(mMute, muted);
    setCheck(mGang, strip.NotGang == 0);
    for (size_t channel = 0; channel < strip.volumeCount(); ++channel) {
        const MixerVolume volume = strip.hasVolume != 0 ? strip.volumes[channel] : MixerVolume{};
        // Muting moves only the fader on the screen. The record keeps its volume, so the fader
        // returns there when the mute ends.
        trackBarSetPos(mFaders[channel], muted ? volume.minimum : volume.Volume);
        enableControl(mFaders[channel], strip.hasVolume != 0 && !muted);
    }
    // The strip may have been hidden while another one of its bank was selected.
    show(true);
}

void MixerStrip::show(bool shown) const {
    showControl(mMute, shown);
    showControl(mGang, shown);
    for (HWND fader : mFaders) {
        showControl(fader, shown);
    }
}

bool MixerStrip::stripCommand(MixerControl& strip, HWND control) const {
    if (control == mMute && strip.hasMute != 0) {
        // The record is toggled without reading the box; updateStrip then sets the box from the
        // record.
        strip.Mute = strip.Mute == 0 ? 1 : 0;
        return true;
    }
    if (control == mGang) {
        strip.NotGang = strip.NotGang == 0 ? 1 : 0;
        return true;
    }
    if (strip.hasVolume == 0 || std::ranges::find(mFaders, control) == mFaders.end()) {
        return false;
    }
    for (size_t channel = 0; channel < strip.volumeCount(); ++channel) {
        // When ganged, every channel takes the moved fader's position, so differences between
        // channels are lost: -10 and -20 both become -5 if one fader goes to -5.
        if (mFaders[channel] == control || getCheck(mGang)) {
            strip.volumes[channel].Volume = trackBarGetPos(control);
        }
    }
    return true;
}
