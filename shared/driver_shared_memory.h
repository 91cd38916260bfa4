// The part of the USB driver's per-device memory that its clients see. The real-time pass writes it; user mode gets a
// read-only view through WYIOCTL_MAP_TO_USER, and the WDM adapter a pointer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/audio_sm.h"

struct ZkDriverSMShared {
    // The two parameters of WYIOCTL_MAP_TO_USER.
    static constexpr uint32_t kMemoryType = 1;
    static constexpr uint32_t cSize = 528552;

    uint32_t version;  // ZK_INTERFACE_VERSION
    uint32_t reserved;
    AudioSM captureRing;
};

static_assert(sizeof(ZkDriverSMShared) == ZkDriverSMShared::cSize && offsetof(ZkDriverSMShared, captureRing) == 8);
