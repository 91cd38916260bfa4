// Which values of a mixer record stand for what the device holds: read from it in whole, or sent to it. ZkDevice keeps
// one beside its record, under the dispatch lock. A device may refuse to tell a value or answer it in part; what it
// holds is then unknown, and such a value is neither sent back to it nor stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "shared/selectors_record.h"

struct MixerReadings {
    struct Bank {
        // For each strip: bit 0 its mute, bit 1 + k its k-th volume.
        std::array<uint16_t, MixerBank::kMaxStrips> strips{};
        // A selection that the driver does not read from the device is the user's alone, and so always known.
        bool selection = false;
    };

    static constexpr uint16_t kMute = 1;
    static constexpr uint16_t volume(size_t entry) { return static_cast<uint16_t>(2U << entry); }
    static constexpr uint16_t kAllVolumes = 0x1FE;

    Bank out{};
    Bank in{};
    Bank monitor{};
};
