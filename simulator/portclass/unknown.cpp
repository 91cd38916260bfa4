/*
 * Counts living objects in an extension of the machine, and deletes each object when its last
 * reference goes.
 */
#include "simulator/portclass/unknown.h"

#include "simulator/kernel/machine.h"

namespace sim {
namespace {

struct Census {
    size_t living = 0;
};

}  // namespace

Counted::Counted() {
    ++machine().extension<Census>().living;
}

Counted::~Counted() {
    --machine().extension<Census>().living;
}

size_t Counted::living() {
    return machine().extension<Census>().living;
}

ULONG Counted::dropReference() {
    const ULONG left = --mReferences;
    if (left == 0) {
        delete this;
    }
    // The count was copied because the member is gone after the delete.
    return left;
}

}  // namespace sim
