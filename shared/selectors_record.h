// The layout and the state of a product's mixer and selector controls. ZkDevice keeps one and changes it under the
// dispatch lock; it travels as a block of bytes to the control panel and back, so its layout is fixed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A NUL-terminated text.
using MixerName = std::array<char, 64>;

// In the USB Audio class unit of 1/256 dB.
struct MixerVolume {
    int16_t minimum = 0;
    int16_t Volume = 0;
    int16_t maximum = 0;
};

// One strip. A unit is given as the wIndex of its feature unit, 0 for none.
struct MixerControl {
    static constexpr size_t kMaxChannels = 8;
    static constexpr int16_t kMasterChannelOnly = -1;

    // How many of the volumes are in use.
    constexpr size_t volumeCount() const {
        if (channelCount == kMasterChannelOnly) {
            return 1;
        }
        return channelCount > 0 && static_cast<size_t>(channelCount) <= kMaxChannels ? channelCount : 0;
    }

    MixerName name{};

    // The strip drives the channels from firstChannel + 1 on, or the master channel; with 0 it has no controls.
    int16_t channelCount = 0;
    int16_t firstChannel = 0;

    int32_t hasMute = 0;
    uint16_t muteUnit = 0;
    uint8_t Mute = 0;
    uint8_t reserved1 = 0;

    int32_t hasVolume = 0;

    // Kept for the control panel: the faders of the strip move on their own.
    int32_t NotGang = 0;

    uint16_t volumeUnit = 0;
    std::array<MixerVolume, kMaxChannels> volumes{};
    uint16_t reserved2 = 0;
};

enum class MixerBankKind : int32_t {
    // Only the selected strip is live.
    Selector = 0,
    // Every strip is live.
    Mixer = 1,
};

struct MixerBank {
    static constexpr size_t kMaxStrips = 8;

    int32_t stripCount = 0;
    MixerBankKind kind = MixerBankKind::Selector;

    // The wIndex of the selector unit, 0 for none.
    uint16_t selectorUnit = 0;

    // Bit n selects strip n.
    uint8_t selection = 0;
    uint8_t reserved = 0;

    std::array<MixerControl, kMaxStrips> strips{};
};

struct SelectorsRecord {
    static constexpr size_t kMaxSyncOptions = 8;

    MixerBank outBank;
    MixerBank inBank;

    // The number of bits that a sync selection may use.
    int32_t syncKind = 0;
    uint8_t SyncSelection = 0;
    std::array<MixerName, kMaxSyncOptions> syncOptionNames{};
    std::array<uint8_t, 3> reserved1{};

    MixerBank monitorBank;

    int32_t hasInputMonitoring = 0;
    int32_t InputMonitoringASIOControlled = 0;
    uint8_t InputMonitoringOn = 0;
    std::array<uint8_t, 3> reserved2{};

    int32_t RoutingAccess = 0;

    // Stored values were found in the registry.
    int32_t loaded = 0;

    // Applying this record made the driver configure the device again.
    int32_t reconfigured = 0;
};

static_assert(sizeof(MixerVolume) == 6 && offsetof(MixerVolume, Volume) == 2);
static_assert(sizeof(MixerControl) == 136 && offsetof(MixerControl, channelCount) == 64 &&
              offsetof(MixerControl, hasMute) == 68 && offsetof(MixerControl, muteUnit) == 72 &&
              offsetof(MixerControl, Mute) == 74 && offsetof(MixerControl, hasVolume) == 76 &&
              offsetof(MixerControl, NotGang) == 80 && offsetof(MixerControl, volumeUnit) == 84 &&
              offsetof(MixerControl, volumes) == 86);
static_assert(sizeof(MixerBank) == 1100 && offsetof(MixerBank, kind) == 4 && offsetof(MixerBank, selectorUnit) == 8 &&
              offsetof(MixerBank, selection) == 10 && offsetof(MixerBank, strips) == 12);
static_assert(sizeof(SelectorsRecord) == 3844 && offsetof(SelectorsRecord, inBank) == 1100 &&
              offsetof(SelectorsRecord, syncKind) == 2200 && offsetof(SelectorsRecord, SyncSelection) == 2204 &&
              offsetof(SelectorsRecord, syncOptionNames) == 2205 && offsetof(SelectorsRecord, monitorBank) == 2720 &&
              offsetof(SelectorsRecord, hasInputMonitoring) == 3820 &&
              offsetof(SelectorsRecord, InputMonitoringASIOControlled) == 3824 &&
              offsetof(SelectorsRecord, InputMonitoringOn) == 3828 &&
              offsetof(SelectorsRecord, RoutingAccess) == 3832 && offsetof(SelectorsRecord, loaded) == 3836 &&
              offsetof(SelectorsRecord, reconfigured) == 3840);
