/*
 * Fills the driver-wide coder table for a processor level, laying the portable or SSE2 forms over
 * the scalar ones, so that a slot they leave keeps its scalar coder.
 */
#include "usbdriver/coders/coder_table.h"

#include "usbdriver/coders/fpu_state.h"

constinit DmaCoderTable gDmaCoderTable;

namespace {

void leaveFpuState(void* /*saveArea*/) {}

}  // namespace

void selectDmaCoders(int32_t level) {
    // Hooks that do nothing, so that the scalar and portable levels have no null hooks.
    gDmaCoderTable.saveHook = leaveFpuState;
    gDmaCoderTable.restoreHook = leaveFpuState;
    installScalarCoders();

    if (level == kCpuLevelPortable) {
        installPortableCoders();
    } else if (level != kCpuLevelScalar) {
        gDmaCoderTable.saveHook = saveFpuState;
        gDmaCoderTable.restoreHook = restoreFpuState;
        installSse2Coders();
    }
}
