// What the token of a request's caller allows. Asked at PASSIVE_LEVEL on the caller's own thread.
#pragma once

#include "platform/kernel.h"

// An administrator's token, or one that may load drivers. A request from kernel mode passes.
bool callerIsAdministrator(const IRP* irp);
