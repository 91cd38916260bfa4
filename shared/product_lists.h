// The classes of products that the package treats alike. The lists are constant, so the predicates may be asked at any
// IRQL.
#pragma once

#include <cstdint>

#include "shared/device_id.h"

// The one product whose bulk blocks carry plain PCM, and whose channel count follows its rate.
constexpr DeviceId PROD_QUORVEL_FENWA_q48_USB = {0x0A4A, 0xD064};

// Feeds its digital output from a copy of one of its four output pairs.
constexpr DeviceId kPairCopyProduct = {0x0A92, 0x0111};

// Streams 512-byte blocks over bulk pipes, paced by a keep-alive pipe. At full speed these products fall back to plain
// stereo, so the answer is true only at high speed.
bool isBulkProtocolProduct(DeviceId id, bool highSpeed);

// Streams isochronous PCM through vendor interfaces; likewise only at high speed.
bool isIsocProtocolProduct(DeviceId id, bool highSpeed);

// Answers the vendor requests: digital status, firmware version, re-plug. Includes every product of the other lists.
bool isVendorRequestProduct(DeviceId id);

// Has the vendor MIDI port and gets the MIDI child device.
bool hasMidiPort(DeviceId id);

// Has no digital input whose rate could be measured.
bool hasNoDigitalInput(DeviceId id);

// The wire size of one sample, or 0 for a resolution that no stream uses.
constexpr uint8_t bytesPerSample(uint32_t bits) {
    switch (bits) {
    case 16:
        return 2;
    case 20:
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}
