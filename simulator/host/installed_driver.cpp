/*
 * Looks up the first driver under the ASIO registry key, creates it through COM and pumps the
 * calling thread's messages. COM must already be initialised on that thread.
 */
#include "simulator/host/installed_driver.h"

#include <string>

#include "simulator/host/failure.h"

namespace sim {
namespace {

CLSID firstListedClass() {
    HKEY drivers = nullptr;
    wchar_t name[MAX_PATH]{};
    wchar_t text[MAX_PATH]{};
    DWORD size = sizeof(text);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ASIO", 0, KEY_READ, &drivers) == ERROR_SUCCESS) {
        if (RegEnumKeyW(drivers, 0, name, std::size(name)) == ERROR_SUCCESS) {
            RegGetValueW(drivers, name, L"CLSID", RRF_RT_REG_SZ, nullptr, text, &size);
        }
        RegCloseKey(drivers);
    }
    // A missing key or an empty list leaves the text empty, so these cases end in the same Failure
    // as a malformed class ID.
    CLSID classId{};
    if (text[0] == L'\0' || FAILED(CLSIDFromString(text, &classId))) {
        throw Failure("no ASIO driver is registered");
    }
    return classId;
}

}  // namespace

AsioDriver createInstalledDriver() {
    const CLSID classId = firstListedClass();
    void* driver = nullptr;
    // By ASIO's convention the class ID also serves as the interface ID.
    if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, &driver))) {
        throw Failure("the ASIO driver cannot be created");
    }
    return AsioDriver(static_cast<IASIO*>(driver));
}

void dispatchMessages() {
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        DispatchMessageA(&message);
    }
}

}  // namespace sim
