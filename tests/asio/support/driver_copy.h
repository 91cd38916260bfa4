// A copy of the DLL that can be unloaded, unlike the installed one, which the simulator keeps for good.
#pragma once

#include <string>

#include "simulator/host/installed_driver.h"

namespace test {

class DriverCopy {
public:
    DriverCopy();
    DriverCopy(const DriverCopy&) = delete;
    DriverCopy& operator=(const DriverCopy&) = delete;
    ~DriverCopy() { DeleteFileA(mPath.c_str()); }

    // Answers a new driver object. The copy gets the installed DLL's imports, which lead to the simulator.
    sim::AsioDriver load();
    void unload() const { FreeLibrary(mModule); }

    bool isLoaded() const { return GetModuleHandleA(mPath.c_str()) != nullptr; }
    bool hasObjects() const;

private:
    std::string mPath;
    HMODULE mModule = nullptr;
};

}  // namespace test
