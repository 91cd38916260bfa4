// How a WDM child gets its adapter. Runs at PASSIVE_LEVEL on the Plug and Play manager's threads.
#pragma once

#include "platform/port_class.h"

NTSTATUS NTAPI adapterAddDevice(DRIVER_OBJECT* driverObject, DEVICE_OBJECT* physicalDevice);
