// Keeps the driver's image in memory past its unload for as long as the system may still call a routine that the
// driver has handed over, such as that of an APC left in a thread's queue. Windows removes an image only with the last
// reference to its driver object.
#pragma once

#include "platform/kernel.h"

namespace ImageHold {

// At the driver's entry.
void init(DRIVER_OBJECT* driverObject);
// At PASSIVE_LEVEL, before the routine is left to the system.
void take();
// The last thing that such a routine does, at up to DISPATCH_LEVEL: the image may go once the routine has returned,
// not before.
void release();

}  // namespace ImageHold
