/*
 * Creates a key named after the process id under HKEY_CURRENT_USER and redirects
 * HKEY_LOCAL_MACHINE to it until the destructor undoes both.
 */
#include "simulator/host/scratch_registry.h"

#include "platform/win32.h"
#include "simulator/host/failure.h"

namespace sim {

ScratchRegistry::ScratchRegistry() : mPath("Software\\yrtz3-scratch-" + std::to_string(GetCurrentProcessId())) {
    // A process with this id may have been killed before.
    RegDeleteTreeA(HKEY_CURRENT_USER, mPath.c_str());

    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_CURRENT_USER, mPath.c_str(), &key) != ERROR_SUCCESS) {
        throw Failure("cannot write to the registry");
    }
    // Writing an empty default value creates the SOFTWARE subkey.
    RegSetKeyValueA(key, "SOFTWARE", nullptr, REG_NONE, nullptr, 0);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, key);
    RegCloseKey(key);
}

ScratchRegistry::~ScratchRegistry() {
    // The redirection ends first, so that HKEY_LOCAL_MACHINE never points into a deleted tree.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegDeleteTreeA(HKEY_CURRENT_USER, mPath.c_str());
}

}  // namespace sim
