#include "usbdriver/coders/fpu_state.h"

namespace {

struct alignas(16) FxsaveImage {
    uint8_t bytes[512];
};
static_assert(sizeof(FxsaveImage) + alignof(FxsaveImage) <= kFpuSaveAreaBytes);

FxsaveImage& imageIn(void* saveArea) {
    return *static_cast<FxsaveImage*>(__builtin_align_up(saveArea, alignof(FxsaveImage)));
}

}  // namespace

void saveFpuState(void* saveArea) {
    asm volatile("fxsave64 %0" : "=m"(imageIn(saveArea)));
}

// Windows' convention keeps XMM6 to XMM15 across a call, and the compiler may have moved values into them since the
// save. FXRSTOR alone would silently put the old ones back. Naming them as clobbered makes this function preserve them
// like any other.
void restoreFpuState(void* saveArea) {
    asm volatile("fxrstor64 %0"
                 :
                 : "m"(imageIn(saveArea))
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                   "xmm12", "xmm13", "xmm14", "xmm15");
}
