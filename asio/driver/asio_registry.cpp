#include "asio/driver/asio_registry.h"

#include "asio/driver/registry_key.h"

namespace {

constexpr DWORD kMaxTextBytes = 2048;

bool writeValue(const ZkString& path, const char* name, DWORD type, const void* data, DWORD size) {
    const RegistryKey key = openOrCreateRegistryKey(HKEY_LOCAL_MACHINE, path.cStr());
    return key && RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

// The size goes in as the room and comes out as the value's.
bool readValue(const ZkString& path, const char* name, DWORD wantedType, void* data, DWORD& size) {
    const RegistryKey key = openRegistryKey(HKEY_LOCAL_MACHINE, path.cStr());
    DWORD type = REG_NONE;
    return key && RegQueryValueExA(key.get(), name, nullptr, &type, static_cast<BYTE*>(data), &size) == ERROR_SUCCESS &&
           type == wantedType;
}

}  // namespace

std::unique_ptr<AsioRegistry> AsioRegistry::openSubKey(const char* name) const {
    auto subKey = std::make_unique<AsioRegistry>(mPath.cStr());
    subKey->mPath.append("\\");
    subKey->mPath.append(name);
    return subKey;
}

bool AsioRegistry::writeDword(const char* name, uint32_t value) const {
    return writeValue(mPath, name, REG_DWORD, &value, sizeof(value));
}

bool AsioRegistry::readDword(const char* name, uint32_t& result, uint32_t defaultValue) const {
    result = defaultValue;
    DWORD size = sizeof(result);
    return !mPath.isEmpty() && readValue(mPath, name, REG_DWORD, &result, size) && size == sizeof(result);
}

bool AsioRegistry::writeString(const char* name, const ZkString& text) const {
    return writeValue(mPath, name, REG_BINARY, text.cStr(), text.length() + 1);
}

bool AsioRegistry::readString(const char* name, ZkString& result, const char* defaultText) const {
    if (mPath.isEmpty()) {
        result.assign(defaultText);
        return false;
    }

    // One byte more than is read, for a stored text that lacks its NUL.
    char text[kMaxTextBytes + 1]{};
    DWORD size = kMaxTextBytes;
    if (!readValue(mPath, name, REG_BINARY, text, size)) {
        return false;
    }
    result.assign(text);
    return true;
}

bool AsioRegistry::createKey(const char* path) {
    return openOrCreateRegistryKey(HKEY_LOCAL_MACHINE, path) != nullptr;
}
