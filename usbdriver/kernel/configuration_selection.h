// Selecting a configuration with the USB stack, and storing the handles and pipes that come of it. PASSIVE_LEVEL, under
// KernelDispatchLock, while no stream runs.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "platform/kernel.h"

class UsbConfigurationRecord;
class UsbInterfaceRecord;
class ZkDevice;

// The setting to select for each interface of a configuration: the one that the audio device chose, where it chose one,
// and setting 0 elsewhere. It marks the latter as passive in their records.
class InterfaceSelection {
public:
    static constexpr size_t kCapacity = 20;

    InterfaceSelection(const UsbConfigurationRecord& configuration, const ZkDevice& device);

    std::span<UsbInterfaceRecord* const> interfaces() const { return {mInterfaces.data(), mCount}; }

private:
    static bool hasInterface(std::span<UsbInterfaceRecord* const> settings, uint8_t number);
    void add(UsbInterfaceRecord* setting, bool passive);

    std::array<UsbInterfaceRecord*, kCapacity> mInterfaces{};
    size_t mCount = 0;
};

// When the device or the bus refuses, the stream settings fall back to their defaults.
NTSTATUS selectConfiguration(ZkDevice& device, DEVICE_OBJECT* target, UsbConfigurationRecord& configuration,
                             const InterfaceSelection& selection);
