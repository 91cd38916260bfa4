// Saving and restoring the processor's floating-point and vector state around a run of coder calls. Any IRQL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "usbdriver/coders/coder_table.h"

// The 512 bytes of the state, and room to align them.
constexpr size_t kFpuSaveAreaBytes = 528;

void saveFpuState(void* saveArea);

// Puts back everything but the vector registers that a call must preserve: the caller may have new values in those.
void restoreFpuState(void* saveArea);

// Lives on the stack of a pass. A pass that finds no block to code never pays for the state.
class FpuBracket {
public:
    FpuBracket() = default;
    FpuBracket(const FpuBracket&) = delete;
    FpuBracket& operator=(const FpuBracket&) = delete;

    ~FpuBracket() {
        if (mOpen) {
            gDmaCoderTable.restoreHook(mSaveArea);
        }
    }

    // To be called before the first coder; further calls do nothing.
    void open() {
        if (!mOpen) {
            gDmaCoderTable.saveHook(mSaveArea);
            mOpen = true;
        }
    }

private:
    bool mOpen = false;
    uint8_t mSaveArea[kFpuSaveAreaBytes];
};
