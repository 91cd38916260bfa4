// Plug and Play and power requests for a test to send itself, out of the order in which the managers would.
#pragma once

#include "platform/kernel.h"

namespace test {

inline IO_STACK_LOCATION pnpRequest(UCHAR minor) {
    IO_STACK_LOCATION request = {};
    request.MajorFunction = IRP_MJ_PNP;
    request.MinorFunction = minor;
    return request;
}

inline IO_STACK_LOCATION devicePowerRequest(DEVICE_POWER_STATE state) {
    IO_STACK_LOCATION request = {};
    request.MajorFunction = IRP_MJ_POWER;
    request.MinorFunction = IRP_MN_SET_POWER;
    request.Parameters.Power.Type = DevicePowerState;
    request.Parameters.Power.State.DeviceState = state;
    return request;
}

}  // namespace test
