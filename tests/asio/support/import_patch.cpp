/*
 * Finds the slot of an imported function by its exact name, so that a caller can read or rebind
 * it.
 */
#include "tests/asio/support/import_patch.h"

#include <stdexcept>

namespace test {

void** findImportSlot(HMODULE module, const std::string& name) {
    for (const sim::Import& import : sim::importsOf(module)) {
        if (import.name == name) {
            return import.slot;
        }
    }
    throw std::logic_error("the module does not import " + name);
}

}  // namespace test
