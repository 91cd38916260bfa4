// The registry's machine hive. Keys are named by their paths below it, such as "System\CurrentControlSet\Services\X",
// and neither keys nor values mind the case of their names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct RegistryValue {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

class Registry {
public:
    virtual ~Registry() = default;

    virtual bool hasKey(const std::string& key) const = 0;
    virtual std::vector<std::string> subkeys(const std::string& key) const = 0;
    // Creates the keys above it too.
    virtual void createKey(const std::string& key) = 0;
    // The key must have no subkeys.
    virtual void deleteKey(const std::string& key) = 0;
    virtual std::optional<RegistryValue> value(const std::string& key, const std::string& name) const = 0;
    // Creates the key if need be.
    virtual void setValue(const std::string& key, const std::string& name, const RegistryValue& value) = 0;

    // Empty unless the value is a REG_DWORD.
    std::optional<uint32_t> dword(const std::string& key, const std::string& name) const;
    void setDword(const std::string& key, const std::string& name, uint32_t number);
};

std::shared_ptr<Registry> makeMemoryRegistry();

inline std::string serviceKey(const std::string& service) {
    return R"(System\CurrentControlSet\Services\)" + service;
}

}  // namespace sim
