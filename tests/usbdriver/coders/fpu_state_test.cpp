#include "usbdriver/coders/fpu_state.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <numeric>
#include <vector>

namespace {

TEST(FpuState, ComesBackFromASaveAreaAtAnyAddress) {
    for (size_t misalignment = 0; misalignment < 16; ++misalignment) {
        std::vector<uint8_t> memory(misalignment + kFpuSaveAreaBytes);
        saveFpuState(memory.data() + misalignment);
        _MM_SET_ROUNDING_MODE(_MM_ROUND_DOWN);
        restoreFpuState(memory.data() + misalignment);
        EXPECT_EQ(_MM_GET_ROUNDING_MODE(), _MM_ROUND_NEAREST);
    }
}

#ifdef _WIN64  // Only Windows' convention keeps vector registers across a call.

// Calls the hook as compiled code might, with live values in XMM6 to XMM15, and stores what they hold afterwards.
[[gnu::naked]] void callWithLiveRegisters(void* /*saveArea*/, FpuStateHook /*hook*/, uint64_t* /*tenValues*/) {
    asm(R"(
        push %rbx
        sub $288, %rsp
        mov %r8, %rbx
        .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        movups %xmm\n, \n * 16(%rsp)
        movq (\n - 6) * 8(%rbx), %xmm\n
        .endr
        call *%rdx
        .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
        movq %xmm\n, (\n - 6) * 8(%rbx)
        movups \n * 16(%rsp), %xmm\n
        .endr
        add $288, %rsp
        pop %rbx
        ret
    )");
}

TEST(FpuState, RestoringKeepsWhatTheCallerComputedSinceTheSave) {
    selectDmaCoders(kCpuLevelBest);
    uint8_t saveArea[kFpuSaveAreaBytes];
    std::vector<uint64_t> registers(10);
    callWithLiveRegisters(saveArea, gDmaCoderTable.saveHook, registers.data());

    std::iota(registers.begin(), registers.end(), 1);
    const std::vector<uint64_t> computed = registers;
    callWithLiveRegisters(saveArea, gDmaCoderTable.restoreHook, registers.data());
    EXPECT_EQ(registers, computed);
}

#endif

}  // namespace
