/*
 * Resets the digital settings and brings them into range, first by value and then by the product's
 * profile.
 */
#include "shared/stream_state.h"

#include "shared/device_specific.h"

namespace {

// A value of 2 becomes 0, not 1: what is unknown counts as off.
uint32_t switchOrOff(uint32_t value) {
    return value > 1 ? 0 : value;
}

}  // namespace

// Everything but reserved returns to its initialiser, the measured rate included.
void DigitalSettings::init() {
    *this = {.reserved = reserved};
}

void DigitalSettings::setClockSource(uint32_t source) {
    ClockSource = source == kClockSourceExternal ? kClockSourceExternal : kClockSourceInternal;
}

void DigitalSettings::sanitise(const DeviceSpecific& profile) {
    USB1Mode = switchOrOff(USB1Mode);
    DigitalOutMode = switchOrOff(DigitalOutMode);
    if (profile.mbInternalClockOnly) {
        ClockSource = kClockSourceInternal;
        USB1Mode = 0;
    }
}
