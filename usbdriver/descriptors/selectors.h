// The mixer and selector controls of the products that have some: their layout, and the requests that read and set
// them. PASSIVE_LEVEL, under the dispatch lock. A control that does not answer is given up silently.
#pragma once

#include "shared/device_id.h"
#include "shared/selectors_record.h"
#include "usbdriver/descriptors/mixer_readings.h"

class ZkKernelDevice;

// Replaces the record with the product's layout and the values that the device holds now, and notes which of those it
// told.
void setSelectorsDefaults(ZkKernelDevice& device, DeviceId id, SelectorsRecord& record, MixerReadings& readings);

// Carries the values of `wanted` to the device. That record may come from a client, so its layout is overwritten with
// the reference's first. A value that `readings` does not know is sent only when it differs from the reference's, and
// then becomes known. Answers whether anything changed or the device must be configured again.
bool applySelectors(ZkKernelDevice& device, DeviceId id, const SelectorsRecord& reference, SelectorsRecord& wanted,
                    bool& changed, bool& reconfigure, MixerReadings& readings);
