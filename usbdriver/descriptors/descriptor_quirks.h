// Formats for the products whose descriptors name none, or the wrong ones. PASSIVE_LEVEL, while the device starts.
#pragma once

#include "shared/device_specific.h"
#include "usbdriver/descriptors/usb_configuration_record.h"

// Turns the vendor interfaces of the first configuration into AudioStreaming interfaces with Type I formats. Whatever
// concerns a missing interface or setting is skipped, and a product that needs none of this is left alone.
void applyDescriptorQuirks(const KernelObjectList<UsbConfigurationRecord>& configurations,
                           const DeviceSpecific& profile);

// Whether the driver writes the product's formats itself, whatever its descriptors say of them.
bool rewritesDescriptors(const DeviceSpecific& profile);
