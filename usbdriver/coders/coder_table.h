// The coders between internal samples and the 512-byte blocks of the bulk pipes, and the driver-wide table of them.
//
// The table is filled once, at driver entry, and only read afterwards. The coders keep no state and run at any IRQL,
// inside an FpuBracket.
#pragma once

#include <array>
#include <cstdint>

class ZkDevice;

struct DmaCoderJob {
    const void* source = nullptr;
    void* destination = nullptr;
    uint32_t* carry = nullptr;  // The sample that a staggered lane holds back, from one block to the next.
};

// Codes one block. A decoder returns the samples that it writes, an encoder the source bytes that it takes; with a null
// job or destination they return the same and touch nothing. An encoder writes the block's first 480 bytes only.
using DmaCoder = uint32_t (*)(const DmaCoderJob* job);

using FpuStateHook = void (*)(void* saveArea);

struct DmaCoderTable {
    std::array<DmaCoder, 3> blockedPcmDecoders{};  // 8, 16 and 32 channels.
    std::array<DmaCoder, 3> blockedPcmEncoders{};
    std::array<DmaCoder, 16> bitSlicedDecoders{};  // 2, 4, ... 32 channels.
    std::array<DmaCoder, 8> bitSlicedEncoders{};   // 2, 4, ... 16 channels.
    std::array<DmaCoder, 4> pairCopyEncoders{};    // 8 channels, and a staggered copy of pair 0 to 3.
    DmaCoder staggeredEncoder = nullptr;           // 10 channels, the last pair staggered.
    FpuStateHook saveHook = nullptr;
    FpuStateHook restoreHook = nullptr;
};

extern DmaCoderTable gDmaCoderTable;

// The processor levels. Any other, such as kCpuLevelBest, selects the fastest coders.
constexpr int32_t kCpuLevelBest = 0;
constexpr int32_t kCpuLevelPortable = 1;
constexpr int32_t kCpuLevelScalar = 2;
constexpr int32_t kCpuLevelSse = 3;
constexpr int32_t kCpuLevelSse2 = 4;

// Every x86-64 processor has all four.
constexpr bool isCpuLevelSupported(int32_t level) {
    return level >= kCpuLevelPortable && level <= kCpuLevelSse2;
}

void selectDmaCoders(int32_t level);

// Each writes the slots for which its form exists, and leaves the others.
void installPortableCoders();
void installScalarCoders();
void installSse2Coders();

// Give the device the coder for its stream format. False if the format needs one that does not exist.
bool chooseDMAEncoder(ZkDevice* device);
bool chooseDMADecoder(ZkDevice* device);
