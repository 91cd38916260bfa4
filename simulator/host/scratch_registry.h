// Gives the process an empty HKEY_LOCAL_MACHINE of its own for a scope, so that a run starts from the default settings
// and runs side by side cannot disturb each other.
#pragma once

#include <string>

namespace sim {

class ScratchRegistry {
public:
    ScratchRegistry();
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;
    ~ScratchRegistry();

private:
    // Under HKEY_CURRENT_USER.
    std::string mPath;
};

}  // namespace sim
