#include "asio/driver/module.h"

#include <array>
#include <vector>

#include "asio/driver/format_text.h"
#include "shared/driver_name.h"

namespace {

constexpr DWORD kMaxModulePathSize = 1024;

using VersionText = std::array<char, 32>;

HINSTANCE gModule = nullptr;

VersionText readVersionText() {
    VersionText text{};
    char path[kMaxModulePathSize]{};
    if (GetModuleFileNameA(gModule, path, sizeof(path)) == 0) {
        return text;
    }
    std::vector<BYTE> resource(GetFileVersionInfoSizeA(path, nullptr));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    if (resource.empty() || GetFileVersionInfoA(path, 0, resource.size(), resource.data()) == FALSE ||
        VerQueryValueA(resource.data(), "\\", reinterpret_cast<void**>(&fixed), &size) == FALSE ||
        size < sizeof(*fixed)) {
        return text;
    }
    formatText(text.data(), text.size(), "%d.%d.%d", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
               HIWORD(fixed->dwFileVersionLS));
    return text;
}

}  // namespace

void setModuleHandle(HINSTANCE module) {
    gModule = module;
}

HINSTANCE moduleHandle() {
    return gModule;
}

const char* driverVersionText() {
    static const VersionText text = readVersionText();
    return text.data();
}

const char* settingsKeyPath() {
    static const auto path = [] {
        std::array<char, MAX_PATH> text{};
        formatText(text.data(), text.size(), "%s\\%s\\Settings", kAsioKeyPath, getAsioDriverName());
        return text;
    }();
    return path.data();
}
