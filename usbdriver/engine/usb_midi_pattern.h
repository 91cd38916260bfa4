// Holds MIDI output down to what a MIDI cable carries, about 3,100 bytes per second: by the number of bytes in each
// packet, or by the bulk blocks that may carry one. Set up at PASSIVE_LEVEL while nothing is sent, then read by the one
// sender or by the real-time pass.
#pragma once

#include <array>
#include <cstdint>

class USBMidiPattern {
public:
    void initForPackets(bool onePort);
    // The most bytes that the next packet may carry for each port.
    uint32_t nextPacketCount();

    void initForBulk(uint32_t rate, uint32_t framesPerBlock);
    // Whether the next block may carry a byte.
    bool nextSlot();

private:
    static constexpr uint32_t kMaxSlots = 882;

    void spreadSlots(int64_t blocksPerThousandBytes);

    bool mOnePort = false;
    uint8_t mPacketCursor = 0;

    std::array<bool, kMaxSlots> mSlots{};
    uint32_t mSlotCursor = 0;
    uint32_t mSlotCount = 0;
};
