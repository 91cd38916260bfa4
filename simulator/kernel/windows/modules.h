// Modules that are mapped into this process, and their import tables.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace sim {

// The program or DLL that the simulator is linked into.
HMODULE simulatorModule();
std::string pathBesideSimulator(const std::string& file);

// Null if the module has no such export.
void* exportOf(HMODULE module, const char* name);
const IMAGE_NT_HEADERS& headersOf(HMODULE module);

struct Import {
    // In lower case.
    std::string module;
    std::string name;
    void** slot = nullptr;
};

// Leaves out what is imported by ordinal.
std::vector<Import> importsOf(HMODULE module);
// Answers what the slot held before.
void* bind(void** slot, void* address);

}  // namespace sim
