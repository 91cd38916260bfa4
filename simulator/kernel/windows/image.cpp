// Maps a shipped .sys file and binds its imports to the functions that the simulator's own module exports.
#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "simulator/kernel/host.h"
#include "simulator/kernel/windows/modules.h"

namespace sim {
namespace {

// The kernel has these in common with user mode.
constexpr std::string_view kRuntimeFunctions[] = {
    "__C_specific_handler", "memcmp", "memcpy", "memmove", "memset", "strlen",
};

void* resolve(const std::string& name) {
    const bool isRuntime = std::ranges::count(kRuntimeFunctions, name) != 0;
    return exportOf(isRuntime ? GetModuleHandleA("ntdll.dll") : simulatorModule(), name.c_str());
}

}  // namespace

Image::Image(const std::string& name) {
    const std::string path = pathBesideSimulator(name + ".sys");
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (module == nullptr) {
        throw std::runtime_error("cannot load " + path);
    }
    for (const Import& import : importsOf(module)) {
        void* const address = resolve(import.name);
        if (address == nullptr) {
            FreeLibrary(module);
            throw std::runtime_error(name + ".sys imports " + import.name + ", which the simulator lacks");
        }
        bind(import.slot, address);
    }
    mBase = reinterpret_cast<uintptr_t>(module);
    mSize = headersOf(module).OptionalHeader.SizeOfImage;
    mEntryPoint = reinterpret_cast<void*>(mBase + headersOf(module).OptionalHeader.AddressOfEntryPoint);
}

Image::~Image() {
    FreeLibrary(reinterpret_cast<HMODULE>(mBase));
}

}  // namespace sim
