/*
 * Rations MIDI bytes by a running cursor, so that the sender needs no clock. Packets follow a
 * repeating cycle of byte counts, and bulk blocks a table of open and closed slots worked out from
 * the block rate. Each mode has its own init call, which rewinds its cursor, and every next call
 * uses up one step.
 */
#include "usbdriver/engine/usb_midi_pattern.h"

#include <algorithm>

#include "platform/kernel.h"

namespace {

// Three bytes per packet, and a fourth in 31 of every 256.
constexpr uint32_t kTwoPortCount = 3;
constexpr uint8_t kLongPacketInterval = 8;
constexpr uint8_t kLastLongPacket = 240;

// These devices hold back the packets themselves.
constexpr uint32_t kOnePortCount = 39;

constexpr int64_t kMidiBytesPerSecond = 3100;
constexpr int64_t kOneBlock = 1000;
constexpr uint32_t kSlotsWhenAllAreFree = 256;

constexpr uint32_t kFewestFramesPerBlock = 2;
constexpr uint32_t kMostFramesPerBlock = 32;
constexpr uint32_t kUsualFramesPerBlock = 8;

}  // namespace

void USBMidiPattern::initForPackets(bool onePort) {
    mOnePort = onePort;
    mPacketCursor = 0;
}

uint32_t USBMidiPattern::nextPacketCount() {
    const uint8_t packet = mPacketCursor++;
    if (mOnePort) {
        return kOnePortCount;
    }
    return packet % kLongPacketInterval == 0 && packet <= kLastLongPacket ? kTwoPortCount + 1 : kTwoPortCount;
}

void USBMidiPattern::initForBulk(uint32_t rate, uint32_t framesPerBlock) {
    DbgPrint("***** USBMidiPattern::initForBulk sr:%d rtsBulkOutFramesPerBlock:%d", rate, framesPerBlock);
    if (framesPerBlock < kFewestFramesPerBlock || framesPerBlock > kMostFramesPerBlock) {
        framesPerBlock = kUsualFramesPerBlock;
    }

    // spreadSlots() may count one slot that it never writes, and the rate below counts the whole
    // array, so old marks must go.
    mSlots = {};
    mSlotCursor = 0;
    // At 48000 with 8 frames, 6000 blocks a second give a cost of 1935, so about every second
    // block is open.
    const int64_t cost = int64_t{rate / framesPerBlock} * kOneBlock / kMidiBytesPerSecond;
    if (cost < kOneBlock) {
        mSlotCount = kSlotsWhenAllAreFree;
        std::fill_n(mSlots.begin(), mSlotCount, true);
    } else {
        spreadSlots(cost);
    }

    const int64_t bytesPerSecond = rate * std::ranges::count(mSlots, true) / (int64_t{framesPerBlock} * mSlotCount);
    DbgPrint("***************** USBMidiPattern::initForBulk sr:%d iCalc:%d", rate,
             static_cast<int32_t>(bytesPerSecond));
}

// Every block earns credit and every byte costs some. The pattern repeats once the two are even, or when it is full.
void USBMidiPattern::spreadSlots(int64_t blocksPerThousandBytes) {
    int64_t credit = kOneBlock;
    mSlotCount = 0;
    while (credit != 0 && mSlotCount < kMaxSlots) {
        const bool affordable = credit > 0;
        mSlots[mSlotCount++] = affordable;
        credit += kOneBlock - (affordable ? blocksPerThousandBytes : 0);
    }
    // The opening credit was one block's worth, so one more closed slot evens the cycle: a cost of
    // 2000 gives open, closed.
    mSlotCount = std::min(mSlotCount + 1, kMaxSlots);
}

bool USBMidiPattern::nextSlot() {
    // Before initForBulk() the count is zero, and the answer is the closed first slot.
    if (mSlotCursor >= mSlotCount) {
        mSlotCursor = 0;
    }
    return mSlots[mSlotCursor++];
}
