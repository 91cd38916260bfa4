// A key under HKEY_LOCAL_MACHINE. It holds no handle: every operation opens the key and closes it again, and only
// writing creates it. Failures are answered, not logged.
#pragma once

#include <cstdint>
#include <memory>

#include "asio/driver/zk_string.h"

class AsioRegistry {
public:
    explicit AsioRegistry(const char* path) : mPath(path) {}
    virtual ~AsioRegistry() = default;

    // Does not touch the registry.
    std::unique_ptr<AsioRegistry> openSubKey(const char* name) const;

    bool writeDword(const char* name, uint32_t value) const;
    bool readDword(const char* name, uint32_t& result, uint32_t defaultValue) const;

    // Texts are stored as REG_BINARY, with their NUL; a REG_SZ value is not accepted. The default text serves only an
    // empty path: otherwise a failed read leaves the result as it was.
    bool writeString(const char* name, const ZkString& text) const;
    bool readString(const char* name, ZkString& result, const char* defaultText) const;

    static bool createKey(const char* path);

private:
    ZkString mPath;
};
