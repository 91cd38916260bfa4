#include "simulator/win32/redirects.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/win32.h"

#include <ntsecapi.h>
#include <setupapi.h>
#include <winternl.h>

#include "simulator/kernel/windows/modules.h"
#include "simulator/win32/gateway.h"
#include "simulator/win32/system_calls.h"

namespace sim {
namespace {

constexpr char kAsioDriver[] = "yrtz3u_x64.dll";

BOOL failWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL resultOf(int32_t status) {
    return status >= 0 ? TRUE : failWith(LsaNtStatusToWinError(status));
}

// --- Devices ---

HANDLE WINAPI createFile(const char* path, DWORD access, DWORD sharing, SECURITY_ATTRIBUTES* security,
                         DWORD disposition, DWORD flags, HANDLE pattern) {
    if (!std::string_view(path).starts_with(R"(\\?\usb#)")) {
        return CreateFileA(path, access, sharing, security, disposition, flags, pattern);
    }
    // The simulator has no overlapped requests.
    if (disposition != OPEN_EXISTING || (flags & FILE_FLAG_OVERLAPPED) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = nullptr;
    return resultOf(openDevice(path, handle)) != FALSE ? handle : INVALID_HANDLE_VALUE;
}

BOOL WINAPI deviceIoControl(HANDLE handle, DWORD code, void* input, DWORD inputLength, void* output, DWORD outputLength,
                            DWORD* returned, OVERLAPPED* /*overlapped*/) {
    size_t answered = 0;
    const int32_t status = controlDevice(handle, code, input, inputLength, output, outputLength, answered);
    *returned = answered;
    return resultOf(status);
}

// --- The token ---

// The drivers look into the simulated process's token, so the process's own token stands for that one while a machine
// runs: its privileges are adjusted there.
class SimulatedTokens {
public:
    void add(HANDLE token) {
        const std::scoped_lock lock(mMutex);
        mTokens.insert(token);
    }
    void remove(HANDLE token) {
        const std::scoped_lock lock(mMutex);
        mTokens.erase(token);
    }
    bool contains(HANDLE token) {
        const std::scoped_lock lock(mMutex);
        return mTokens.contains(token);
    }

private:
    std::mutex mMutex;
    std::set<HANDLE> mTokens;
};

SimulatedTokens& simulatedTokens() {
    static auto* const tokens = new SimulatedTokens;
    return *tokens;
}

BOOL WINAPI openProcessToken(HANDLE process, DWORD access, HANDLE* token) {
    if (OpenProcessToken(process, access, token) == FALSE) {
        return FALSE;
    }
    if (currentGateway() && GetProcessId(process) == GetCurrentProcessId()) {
        simulatedTokens().add(*token);
    }
    return TRUE;
}

// What the handle was opened for, as the system has granted it: generic rights come mapped to the token's own.
ACCESS_MASK grantedAccess(HANDLE handle) {
    using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, void*, ULONG, ULONG*);
    static const auto queryObject =
        reinterpret_cast<QueryObject>(exportOf(GetModuleHandleA("ntdll.dll"), "NtQueryObject"));
    PUBLIC_OBJECT_BASIC_INFORMATION information{};
    return queryObject(handle, ObjectBasicInformation, &information, sizeof(information), nullptr) >= 0
               ? information.GrantedAccess
               : 0;
}

// A privilege that the token lacks is told with ERROR_NOT_ALL_ASSIGNED, not with a failure; a handle without the right
// to adjust is refused, whatever the token holds. The DLL asks neither to disable all nor for the previous state, and
// the simulator knows neither.
BOOL WINAPI adjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* wanted, DWORD size,
                                  TOKEN_PRIVILEGES* before, DWORD* needed) {
    if (!simulatedTokens().contains(token)) {
        return AdjustTokenPrivileges(token, disableAll, wanted, size, before, needed);
    }
    if (disableAll != FALSE || wanted == nullptr || before != nullptr) {
        return failWith(ERROR_CALL_NOT_IMPLEMENTED);
    }
    if ((grantedAccess(token) & TOKEN_ADJUST_PRIVILEGES) == 0) {
        return failWith(ERROR_ACCESS_DENIED);
    }
    bool allAssigned = true;
    for (DWORD index = 0; index < wanted->PrivilegeCount; ++index) {
        const LUID_AND_ATTRIBUTES& entry = wanted->Privileges[index];
        const bool enable = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        const bool assigned =
            entry.Luid.HighPart == 0 && adjustPrivilege(static_cast<int32_t>(entry.Luid.LowPart), enable);
        allAssigned = allAssigned && assigned;
    }
    SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

BOOL WINAPI closeHandle(HANDLE handle) {
    if (isDeviceHandle(handle)) {
        return resultOf(closeDevice(handle));
    }
    simulatedTokens().remove(handle);
    return CloseHandle(handle);
}

// --- SetupAPI ---

using DeviceSet = std::vector<PresentInterface>;

HDEVINFO WINAPI getClassDevs(const GUID* interfaceClass, const char* /*enumerator*/, HWND /*parent*/, DWORD flags) {
    // With other flags Windows would list a setup class, or the devices that have left as well.
    if (flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    auto* const set = new DeviceSet(listInterfaces(*interfaceClass));
    // SetupAPI answers its paths in lower case.
    for (PresentInterface& found : *set) {
        _strlwr(found.path.data());
    }
    return set;
}

BOOL WINAPI destroyDeviceInfoList(HDEVINFO set) {
    delete static_cast<DeviceSet*>(set);
    return TRUE;
}

BOOL WINAPI enumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* /*device*/, const GUID* interfaceClass, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* entry) {
    if (entry->cbSize != sizeof(*entry)) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    if (index >= static_cast<DeviceSet*>(set)->size()) {
        return failWith(ERROR_NO_MORE_ITEMS);
    }
    *entry = {sizeof(*entry), *interfaceClass, SPINT_ACTIVE, index};
    return TRUE;
}

BOOL WINAPI getDeviceInterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* entry,
                                     SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD size, DWORD* needed,
                                     SP_DEVINFO_DATA* device) {
    const PresentInterface& found = static_cast<DeviceSet*>(set)->at(entry->Reserved);
    if ((detail != nullptr && detail->cbSize != sizeof(*detail)) ||
        (device != nullptr && device->cbSize != sizeof(*device))) {
        return failWith(ERROR_INVALID_USER_BUFFER);
    }
    constexpr size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const size_t wholeSize = kPathOffset + found.path.size() + 1;
    if (needed != nullptr) {
        *needed = wholeSize;
    }
    if (device != nullptr) {
        device->DevInst = found.deviceInstance;
    }
    if (detail == nullptr || size < wholeSize) {
        return failWith(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(reinterpret_cast<char*>(detail) + kPathOffset, found.path.c_str(), found.path.size() + 1);
    return TRUE;
}

// --- Top-level windows ---

// Wine's window system gives each top-level window one of the display server's, and that window's events wait in the
// thread's connection to the server until the thread next looks at its queue. Windows keeps nothing of a destroyed
// window, so a host that never dispatches messages would otherwise grow by each device manager that it has made and
// released. The look dispatches nothing; like any look at the queue, it counts the messages that wait as seen.
BOOL WINAPI destroyWindow(HWND window) {
    if (DestroyWindow(window) == FALSE) {
        return FALSE;
    }
    GetQueueStatus(QS_ALLINPUT);
    return TRUE;
}

// --- Time ---

void WINAPI sleep(DWORD ms) {
    if (!sleepInVirtualTime(std::chrono::milliseconds(ms))) {
        Sleep(ms);
    }
}

// Wine's counter has the frequency of the simulated one.
BOOL WINAPI queryPerformanceCounter(LARGE_INTEGER* counter) {
    const std::shared_ptr<Gateway> gateway = currentGateway();
    if (!gateway) {
        return QueryPerformanceCounter(counter);
    }
    counter->QuadPart = performanceCounterAt(gateway->now());
    return TRUE;
}

DWORD WINAPI getTime() {
    LARGE_INTEGER counter = {};
    queryPerformanceCounter(&counter);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Ticks(counter.QuadPart)).count();
}

// --- Waits ---

// What the thread waits for may in turn be waiting for the clock.
DWORD WINAPI waitForSingleObject(HANDLE handle, DWORD ms) {
    const std::shared_ptr<Gateway> gateway = currentGateway();
    const DWORD atOnce = WaitForSingleObject(handle, gateway ? 0 : ms);
    if (!gateway || atOnce != WAIT_TIMEOUT) {
        return atOnce;
    }
    gateway->setBlocked(true);
    const DWORD result = WaitForSingleObject(handle, ms);
    gateway->setBlocked(false);
    return result;
}

// This is where the DLL's threads rest until the driver wakes them.
DWORD WINAPI waitForSingleObjectEx(HANDLE handle, DWORD ms, BOOL alertable) {
    const auto isSet = [handle] { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; };
    if (const std::shared_ptr<Gateway> gateway = currentGateway(); gateway && gateway->returnToEvent(handle, isSet)) {
        return WAIT_OBJECT_0;
    }
    return WaitForSingleObjectEx(handle, ms, alertable);
}

template <typename Function>
void* addressOf(Function* function) {
    return reinterpret_cast<void*>(function);
}

HMODULE loadRedirected() {
    const std::map<std::string, void*> redirects = {
        {"AdjustTokenPrivileges", addressOf(adjustTokenPrivileges)},
        {"CloseHandle", addressOf(closeHandle)},
        {"CreateFileA", addressOf(createFile)},
        {"DestroyWindow", addressOf(destroyWindow)},
        {"DeviceIoControl", addressOf(deviceIoControl)},
        {"OpenProcessToken", addressOf(openProcessToken)},
        {"QueryPerformanceCounter", addressOf(queryPerformanceCounter)},
        {"SetupDiDestroyDeviceInfoList", addressOf(destroyDeviceInfoList)},
        {"SetupDiEnumDeviceInterfaces", addressOf(enumDeviceInterfaces)},
        {"SetupDiGetClassDevsA", addressOf(getClassDevs)},
        {"SetupDiGetDeviceInterfaceDetailA", addressOf(getDeviceInterfaceDetail)},
        {"Sleep", addressOf(sleep)},
        {"WaitForSingleObject", addressOf(waitForSingleObject)},
        {"WaitForSingleObjectEx", addressOf(waitForSingleObjectEx)},
        {"timeGetTime", addressOf(getTime)},
    };
    const std::string path = pathBesideSimulator(kAsioDriver);
    HMODULE driver = LoadLibraryA(path.c_str());
    if (driver == nullptr) {
        throw std::runtime_error("cannot load " + path);
    }
    // Neither may go: a fresh copy of the driver would not be redirected, and this one now calls into the simulator.
    for (HMODULE module : {driver, simulatorModule()}) {
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<const char*>(module), &module);
    }
    for (const Import& import : importsOf(driver)) {
        if (const auto found = redirects.find(import.name); found != redirects.end()) {
            bind(import.slot, found->second);
        }
    }
    return driver;
}

std::string storedText(HKEY root, const std::string& key, const char* name) {
    std::array<char, 4 * MAX_PATH> text = {};
    DWORD size = text.size();
    RegGetValueA(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text.data(), &size);
    return text.data();
}

// Registering anew would discard the driver's settings.
bool isRegistered() {
    const std::string drivers = R"(SOFTWARE\ASIO\)";
    return std::ranges::any_of(makeRealRegistry()->subkeys(drivers), [&](const std::string& name) {
        const std::string classId = storedText(HKEY_LOCAL_MACHINE, drivers + name, "CLSID");
        const std::string server = storedText(HKEY_CLASSES_ROOT, R"(CLSID\)" + classId + R"(\InprocServer32)", nullptr);
        return _stricmp(server.c_str(), pathBesideSimulator(kAsioDriver).c_str()) == 0;
    });
}

}  // namespace

void connectAsioDriver() {
    static HMODULE driver = loadRedirected();
    const auto registerServer = reinterpret_cast<HRESULT(WINAPI*)()>(exportOf(driver, "DllRegisterServer"));

    // Two processes that register the class at the same moment would delete each other's keys.
    HANDLE turn = CreateMutexA(nullptr, FALSE, "SimulatorRegistersAsioDriver");
    WaitForSingleObject(turn, INFINITE);
    const bool registered = isRegistered() || SUCCEEDED(registerServer());
    ReleaseMutex(turn);
    CloseHandle(turn);
    if (!registered) {
        throw std::runtime_error(std::string("cannot register ") + kAsioDriver);
    }
}

}  // namespace sim
