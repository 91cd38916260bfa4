#include "asio/driver/registration.h"

#include <array>
#include <cstring>

#include "asio/driver/format_text.h"
#include "asio/driver/module.h"
#include "asio/driver/registry_key.h"

namespace {

constexpr char kClassesPath[] = "CLSID";
constexpr char kServerKeyName[] = "InprocServer32";

using Path = std::array<char, 360>;

// How the registry names the module and its class.
struct Identity {
    Path modulePath{};
    std::array<char, 100> classId{};
};

Path joinPath(const char* parent, const char* name) {
    Path path{};
    formatText(path.data(), path.size(), "%s\\%s", parent, name);
    return path;
}

bool keyExists(HKEY root, const char* path) {
    return openRegistryKey(root, path) != nullptr;
}

bool createSubKey(HKEY root, const char* parentPath, const char* name) {
    const RegistryKey parent = openRegistryKey(root, parentPath);
    return parent && openOrCreateRegistryKey(parent.get(), name);
}

// A null name is the key's default value.
bool writeTextValue(HKEY root, const char* path, const char* name, const char* text) {
    const RegistryKey key = openRegistryKey(root, path);
    return key && RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 std::strlen(text) + 1) == ERROR_SUCCESS;
}

bool readTextValue(HKEY root, const char* path, const char* name, Path& text) {
    DWORD size = text.size();
    return RegGetValueA(root, path, name, RRF_RT_REG_SZ, nullptr, text.data(), &size) == ERROR_SUCCESS;
}

// True when the key is gone afterwards, whether or not it was there.
bool deleteKeyTree(HKEY root, const char* parentPath, const char* name) {
    const Path path = joinPath(parentPath, name);
    return !keyExists(root, path.data()) || RegDeleteTreeA(root, path.data()) == ERROR_SUCCESS;
}

RegistrationResult identify(REFCLSID classId, const char* moduleFileName, Identity& identity) {
    HMODULE module = GetModuleHandleA(moduleFileName);
    if (module == nullptr) {
        return RegistrationResult::ModuleNotLoaded;
    }

    // A path that fills the buffer has been cut.
    const DWORD length = GetModuleFileNameA(module, identity.modulePath.data(), identity.modulePath.size());
    if (length == 0 || length >= identity.modulePath.size()) {
        return RegistrationResult::NoModulePath;
    }
    CharLowerA(identity.modulePath.data());

    LPOLESTR wideText = nullptr;
    if (FAILED(StringFromCLSID(classId, &wideText))) {
        return RegistrationResult::NoClassIdText;
    }
    const int converted = WideCharToMultiByte(CP_ACP, 0, wideText, -1, identity.classId.data(), identity.classId.size(),
                                              nullptr, nullptr);
    CoTaskMemFree(wideText);
    return converted != 0 ? RegistrationResult::Done : RegistrationResult::NoAnsiClassIdText;
}

// Leaves a registration of the same file as it is, and replaces any other.
bool registerClass(const Identity& identity, const char* description, const char* threadingModel) {
    HKEY root = HKEY_CLASSES_ROOT;
    const Path classPath = joinPath(kClassesPath, identity.classId.data());
    const Path serverPath = joinPath(classPath.data(), kServerKeyName);

    Path registered{};
    if (readTextValue(root, serverPath.data(), nullptr, registered) &&
        std::strcmp(CharLowerA(registered.data()), identity.modulePath.data()) == 0) {
        return true;
    }
    return deleteKeyTree(root, kClassesPath, identity.classId.data()) &&
           createSubKey(root, kClassesPath, identity.classId.data()) &&
           writeTextValue(root, classPath.data(), nullptr, description) &&
           createSubKey(root, classPath.data(), kServerKeyName) &&
           writeTextValue(root, serverPath.data(), nullptr, identity.modulePath.data()) &&
           writeTextValue(root, serverPath.data(), "ThreadingModel", threadingModel);
}

bool registerWithHosts(const Identity& identity, const char* driverName, const char* description) {
    HKEY root = HKEY_LOCAL_MACHINE;
    const Path driverPath = joinPath(kAsioKeyPath, driverName);
    return deleteKeyTree(root, kAsioKeyPath, driverName) && createSubKey(root, "SOFTWARE", "ASIO") &&
           createSubKey(root, kAsioKeyPath, driverName) &&
           writeTextValue(root, driverPath.data(), "CLSID", identity.classId.data()) &&
           writeTextValue(root, driverPath.data(), "Description", description);
}

}  // namespace

RegistrationResult registerAsioDriver(REFCLSID classId, const char* moduleFileName, const char* driverName,
                                      const char* description, const char* threadingModel) {
    Identity identity;
    if (const auto result = identify(classId, moduleFileName, identity); result != RegistrationResult::Done) {
        return result;
    }
    const bool written =
        registerClass(identity, description, threadingModel) && registerWithHosts(identity, driverName, description);
    return written ? RegistrationResult::Done : RegistrationResult::RegistryRefused;
}

RegistrationResult unregisterAsioDriver(REFCLSID classId, const char* moduleFileName, const char* driverName) {
    Identity identity;
    if (const auto result = identify(classId, moduleFileName, identity); result != RegistrationResult::Done) {
        return result;
    }
    const bool classRemoved = deleteKeyTree(HKEY_CLASSES_ROOT, kClassesPath, identity.classId.data());
    const bool driverRemoved = deleteKeyTree(HKEY_LOCAL_MACHINE, kAsioKeyPath, driverName);
    return classRemoved && driverRemoved ? RegistrationResult::Done : RegistrationResult::RegistryRefused;
}
