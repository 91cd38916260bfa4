// No key is kept open, since a test may redirect HKEY_LOCAL_MACHINE at any time.
#include <array>

#include "platform/win32.h"
#include "simulator/win32/real_objects.h"

namespace sim {
namespace {

using OpenKey = std::unique_ptr<HKEY__, decltype(&RegCloseKey)>;

// If the key cannot be opened, the result is null, which hasKey reports and for which nothing is
// closed. The other readers pass the null on and let the next registry call fail.
OpenKey open(const std::string& path) {
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
    return {key, RegCloseKey};
}

OpenKey create(const std::string& path) {
    HKEY key = nullptr;
    RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key);
    return {key, RegCloseKey};
}

class RealRegistry : public Registry {
public:
    bool hasKey(const std::string& key) const override { return open(key) != nullptr; }

    std::vector<std::string> subkeys(const std::string& key) const override {
        const OpenKey parent = open(key);
        std::vector<std::string> names;
        std::array<char, MAX_PATH> name = {};
        // The number of names so far is also the index of the next subkey. The first error ends
        // the loop, be it the end of the list or a missing parent, which gives an empty list.
        while (RegEnumKeyA(parent.get(), names.size(), name.data(), name.size()) == ERROR_SUCCESS) {
            names.emplace_back(name.data());
        }
        return names;
    }

    void createKey(const std::string& key) override { create(key); }

    // Windows refuses to delete a key that still has subkeys, so those have to be deleted first.
    void deleteKey(const std::string& key) override { RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()); }

    std::optional<RegistryValue> value(const std::string& key, const std::string& name) const override {
        const OpenKey parent = open(key);
        DWORD type = 0;
        DWORD size = 0;
        // Asks only for type and size, so that the buffer can be made to fit before the second
        // query fills it. A missing key and a missing value both end here.
        if (RegQueryValueExA(parent.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        RegistryValue found = {type, std::vector<uint8_t>(size)};
        RegQueryValueExA(parent.get(), name.c_str(), nullptr, nullptr, found.data.data(), &size);
        return found;
    }

    void setValue(const std::string& key, const std::string& name, const RegistryValue& value) override {
        // Creates the key if need be. The temporary keeps it open until the end of the statement,
        // hence until the value is written. The bytes go in as they are, so a string must bring
        // its own terminator.
        RegSetValueExA(create(key).get(), name.c_str(), 0, value.type, value.data.data(), value.data.size());
    }
};

}  // namespace

std::shared_ptr<Registry> makeRealRegistry() {
    return std::make_shared<RealRegistry>();
}

}  // namespace sim
