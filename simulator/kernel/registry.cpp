/*
 * Keeps a registry in memory as one flat map from a key's full path to its values; which key lies
 * below which is read from the backslashes in the paths. Keys and values are stored and looked up
 * by their names in capitals, while each key also keeps the last part of its path as first spelt,
 * for listings. The DWORD helpers are built on the virtual value and setValue alone, so they serve
 * any other implementation too.
 */
#include "simulator/kernel/registry.h"

#include <cstring>
#include <map>

#include "simulator/kernel/text.h"

namespace sim {
namespace {

class MemoryRegistry : public Registry {
public:
    bool hasKey(const std::string& key) const override { return mKeys.contains(upperCase(key)); }

    std::vector<std::string> subkeys(const std::string& key) const override {
        // The closing backslash keeps siblings out. For the key A\B, the path A\B\C is listed,
        // A\BC lacks the prefix, and A\B\C\D has a further backslash and is no direct child. The
        // names come in the map's order, so an index into them holds until a subkey is added or
        // removed.
        const std::string prefix = upperCase(key) + '\\';
        std::vector<std::string> names;
        for (const auto& [path, content] : mKeys) {
            if (path.starts_with(prefix) && path.find('\\', prefix.size()) == std::string::npos) {
                names.push_back(content.name);
            }
        }
        return names;
    }

    void createKey(const std::string& key) override {
        const size_t separator = key.rfind('\\');
        // The recursion climbs until it meets a key that exists. For A\B in an empty registry it
        // adds A\B under the name B, then A. Without a backslash, separator + 1 wraps to 0 and the
        // whole path is the name.
        if (mKeys.try_emplace(upperCase(key), Key{key.substr(separator + 1)}).second &&
            separator != std::string::npos) {
            createKey(key.substr(0, separator));
        }
    }

    void deleteKey(const std::string& key) override { mKeys.erase(upperCase(key)); }

    std::optional<RegistryValue> value(const std::string& key, const std::string& name) const override {
        const auto content = mKeys.find(upperCase(key));
        if (content == mKeys.end()) {
            return std::nullopt;
        }
        const auto found = content->second.values.find(upperCase(name));
        return found != content->second.values.end() ? std::optional(found->second) : std::nullopt;
    }

    void setValue(const std::string& key, const std::string& name, const RegistryValue& value) override {
        createKey(key);
        mKeys[upperCase(key)].values[upperCase(name)] = value;
    }

private:
    struct Key {
        std::string name;
        std::map<std::string, RegistryValue> values = {};
    };

    // By their paths in capitals.
    std::map<std::string, Key> mKeys;
};

}  // namespace

std::optional<uint32_t> Registry::dword(const std::string& key, const std::string& name) const {
    const std::optional<RegistryValue> found = value(key, name);
    uint32_t number = 0;
    // The size is checked as well as the type, since setValue stores any bytes under any type.
    if (!found || found->type != REG_DWORD || found->data.size() != sizeof(number)) {
        return std::nullopt;
    }
    std::memcpy(&number, found->data.data(), sizeof(number));
    return number;
}

void Registry::setDword(const std::string& key, const std::string& name, uint32_t number) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&number);
    setValue(key, name, {REG_DWORD, {bytes, bytes + sizeof(number)}});
}

std::shared_ptr<Registry> makeMemoryRegistry() {
    return std::make_shared<MemoryRegistry>();
}

}  // namespace sim
