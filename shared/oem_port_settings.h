// The port bits, mutes and levels of the one product whose codec is programmed through the MIDI port's control byte.
// The driver keeps the record in the registry; a client reads and replaces it whole.
#pragma once

#include <cstddef>
#include <cstdint>

struct OemPortSettings {
    static constexpr uint32_t kVersion = 1;
    static constexpr uint32_t kFullLevel = 127;

    uint32_t size = sizeof(OemPortSettings);
    uint32_t version = kVersion;
    uint32_t Port = 0;
    uint32_t MuteLIn = 0;
    uint32_t MuteRIn = 0;
    uint32_t MuteLOut = 0;
    uint32_t MuteROut = 0;
    uint32_t VolumeLIn = kFullLevel;
    uint32_t VolumeRIn = kFullLevel;
    uint32_t VolumeLOut = kFullLevel;
    uint32_t VolumeROut = kFullLevel;
};

static_assert(sizeof(OemPortSettings) == 44 && offsetof(OemPortSettings, Port) == 8 &&
              offsetof(OemPortSettings, MuteLIn) == 12 && offsetof(OemPortSettings, MuteLOut) == 20 &&
              offsetof(OemPortSettings, VolumeLIn) == 28 && offsetof(OemPortSettings, VolumeLOut) == 36);
