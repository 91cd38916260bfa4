/*
 * Copies the installed DLL to a file beside it, loads that as a second module and makes a driver
 * through its class factory. load has to come before hasObjects, which asks the copy's own export.
 */
#include "tests/asio/support/driver_copy.h"

#include "asio/driver/module.h"
#include "tests/asio/support/asio_fixture.h"

namespace test {

DriverCopy::DriverCopy() {
    char original[MAX_PATH]{};
    GetModuleFileNameA(driverModule(), original, sizeof(original));
    // The process id keeps test processes that run side by side from sharing one copy.
    mPath = std::string(original) + "." + std::to_string(GetCurrentProcessId());
    CopyFileA(original, mPath.c_str(), FALSE);
}

sim::AsioDriver DriverCopy::load() {
    mModule = LoadLibraryA(mPath.c_str());
    for (const sim::Import& import : sim::importsOf(mModule)) {
        sim::bind(import.slot, *findImportSlot(driverModule(), import.name));
    }
    IClassFactory* factory = nullptr;
    void* driver = nullptr;
    exported<decltype(DllGetClassObject)>("DllGetClassObject", mModule)(kDriverClassId, IID_PPV_ARGS(&factory));
    factory->CreateInstance(nullptr, kDriverClassId, &driver);
    factory->Release();
    return sim::AsioDriver(static_cast<IASIO*>(driver));
}

bool DriverCopy::hasObjects() const {
    return exported("DllCanUnloadNow", mModule)() == S_FALSE;
}

}  // namespace test
