/*
 * Finds modules and reads the headers and import tables of those mapped into the process. Offsets
 * in these tables count from the module's base, which at() turns into pointers. importsOf lists
 * the slots, and bind points one of them at another function.
 */
#include "simulator/kernel/windows/modules.h"

#include <array>
#include <cstddef>
#include <utility>

namespace sim {
namespace {

template <typename T>
T* at(HMODULE module, size_t offset) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(module) + offset);
}

}  // namespace

HMODULE simulatorModule() {
    HMODULE module = nullptr;
    // Looks the module up by the address of this very function, which works in a program and a DLL
    // alike. The reference count stays as it was, so nobody has to free the handle.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const char*>(simulatorModule), &module);
    return module;
}

std::string pathBesideSimulator(const std::string& file) {
    std::array<char, 4 * MAX_PATH> buffer = {};
    const std::string path(buffer.data(), GetModuleFileNameA(simulatorModule(), buffer.data(), buffer.size()));
    // Keeps the backslash: "C:\a\b.dll" gives "C:\a\". Without one, npos + 1 is 0 and only the
    // file name remains.
    return path.substr(0, path.rfind('\\') + 1) + file;
}

void* exportOf(HMODULE module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

const IMAGE_NT_HEADERS& headersOf(HMODULE module) {
    return *at<IMAGE_NT_HEADERS>(module, at<IMAGE_DOS_HEADER>(module, 0)->e_lfanew);
}

std::vector<Import> importsOf(HMODULE module) {
    std::vector<Import> imports;
    const DWORD table = headersOf(module).OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (const auto* from = at<IMAGE_IMPORT_DESCRIPTOR>(module, table); table != 0 && from->Name != 0; ++from) {
        std::string exporter = at<char>(module, from->Name);
        _strlwr(exporter.data());
        void** slot = at<void*>(module, from->FirstThunk);
        // Names come from the original table, since the slots hold addresses once bound. Both
        // advance together, even past an import by ordinal, or later names would get the wrong
        // slots.
        for (const auto* entry = at<uint64_t>(module, from->OriginalFirstThunk); *entry != 0; ++entry, ++slot) {
            if (!IMAGE_SNAP_BY_ORDINAL(*entry)) {
                imports.push_back({exporter, at<char>(module, *entry + offsetof(IMAGE_IMPORT_BY_NAME, Name)), slot});
            }
        }
    }
    return imports;
}

void* bind(void** slot, void* address) {
    DWORD protection = 0;
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection);
    void* const before = std::exchange(*slot, address);
    // Restores the page's protection. The call fails without a place for the old value, hence the
    // second use of the variable.
    VirtualProtect(slot, sizeof(*slot), protection, &protection);
    return before;
}

}  // namespace sim
