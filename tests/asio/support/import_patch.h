// Replaces one function that a module imports, for a scope. This is how a test sees what the shipped DLL asks of
// Windows, and makes Windows answer otherwise.
#pragma once

#include <functional>

#include "simulator/kernel/windows/modules.h"

namespace test {

// Throws if the module does not import the function.
void** findImportSlot(HMODULE module, const std::string& name);

// The handler gets the function that it replaces, then the arguments. One patch per signature at a time.
template <typename Function>
class ImportPatch;

template <typename Result, typename... Arguments>
class ImportPatch<Result(Arguments...)> {
public:
    using Original = Result (*)(Arguments...);
    using Handler = std::function<Result(Original, Arguments...)>;

    ImportPatch(HMODULE module, const char* name, Handler handler) : mSlot(findImportSlot(module, name)) {
        sHandler = std::move(handler);
        sOriginal = reinterpret_cast<Original>(*mSlot);
        sim::bind(mSlot, reinterpret_cast<void*>(&replacement));
    }
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;
    ~ImportPatch() { sim::bind(mSlot, reinterpret_cast<void*>(sOriginal)); }

private:
    static Result replacement(Arguments... arguments) { return sHandler(sOriginal, arguments...); }

    static inline Handler sHandler;
    static inline Original sOriginal = nullptr;

    void** mSlot = nullptr;
};

}  // namespace test
