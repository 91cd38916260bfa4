// Questions to the device's description about the formats that it can stream.
#pragma once

#include <cstdint>

#include "shared/device_description_table.h"
#include "shared/stream_state.h"
#include "wdmadapter/direction.h"

// System sound has no use for more.
inline constexpr uint32_t kMaxDeviceBits = 24;
inline constexpr uint32_t kStereo = 2;

// One direction of one configuration, at one rate.
struct DeviceSide {
    const DeviceDescriptionTable& table;
    uint32_t configuration = 0;
    uint32_t rate = 0;
    Direction direction = Direction::Capture;

    bool offers(uint32_t channels, uint32_t bits) const;
    // 0 when there is no resolution up to the limit with that many channels.
    uint32_t bestResolution(uint32_t channels, uint32_t maxBits) const;
};

// The USB driver falls back to another rate when the device lacks any part of a format. So if the direction does not
// exist at the format's rate, this gives it the nearest channel count that does, at its best resolution.
void fitToDevice(const DeviceDescriptionTable& table, Direction direction, StreamFormat& format);
