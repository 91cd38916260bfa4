// Which mixer and selector controls a product has, what they are called and how they are grouped. Constant data.
#pragma once

#include <array>
#include <cstdint>

#include "shared/device_id.h"
#include "shared/selectors_record.h"

// Units go by their ID here; 0 is none.
struct StripLayout {
    const char* name = nullptr;
    int16_t channelCount = 0;
    uint8_t volumeUnit = 0;
    uint8_t muteUnit = 0;
    int16_t firstChannel = 0;
};

struct BankLayout {
    MixerBankKind kind = MixerBankKind::Selector;
    uint8_t selectorUnit = 0;

    // Not every selector unit tells its position.
    bool readsSelection = false;

    // Those with a name.
    std::array<StripLayout, 3> strips{};
};

struct MixerLayout {
    BankLayout out{};
    BankLayout in{};
    BankLayout monitor{};
};

// Null for a product without strips.
const MixerLayout* findMixerLayout(DeviceId id);
