// Port class owns the adapter's device objects and dispatch routines, and unloads the driver.
#include "platform/port_class.h"
#include "shared/versions.h"
#include "wdmadapter/device_start.h"

extern "C" NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath) {
    DbgPrint("*** DriverEntry (MME/KS/WDM) %s built:%s - %s\n", kDriverVersionText, __DATE__, __TIME__);
    return PcInitializeAdapterDriver(driverObject, registryPath, adapterAddDevice);
}
