// Calling the next driver and waiting for its answer, at PASSIVE_LEVEL. The request stays with the caller afterwards,
// to complete or to free.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "usbdriver/kernel/wait.h"

// Sends a request whose next stack location is filled in, and answers the status that it ended with. After the
// time-out it is cancelled, which only the driver that allocated it may ask for.
NTSTATUS callAndWait(DEVICE_OBJECT* target, IRP* irp, int32_t timeoutMs = kWaitForever);

// The same for a request that came from above and goes down as it is.
NTSTATUS forwardAndWait(DEVICE_OBJECT* target, IRP* irp);
