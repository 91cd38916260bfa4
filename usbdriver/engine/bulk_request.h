// The requests of the bulk audio pipes. Each is 256 blocks of 512 bytes and is sent long before the device reaches it;
// the real-time pass then follows the device through the blocks while the request is in flight.
//
// ZkDevice owns a pool for each direction. Binding, preparing, cancelling and freeing happen at PASSIVE_LEVEL while no
// pass runs, arming and processing on the bank's thread. The completion routine touches only what is atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/kernel.h"
#include "shared/kernel/irp.h"
#include "usbdriver/descriptors/usb_endpoint_record.h"
#include "usbdriver/kernel/contig_buffer.h"

class USBMidiPort;
class ZkDevice;

constexpr uint32_t BULK_AUDIO_PACKETS = 256;

// One high-speed packet. The device fills an input block with samples from end to end, marks and all.
struct BulkBlock {
    std::array<uint8_t, 480> samples;
    uint8_t midiByte;
    uint8_t controlByte;
    std::array<uint8_t, 22> unused;
    uint64_t fillMarks;
};

static_assert(sizeof(BulkBlock) == 512 && offsetof(BulkBlock, midiByte) == 480 &&
              offsetof(BulkBlock, controlByte) == 481 && offsetof(BulkBlock, fillMarks) == 504);

// Free, then armed and in flight, then done, and free again only once the pass has been over all its blocks.
class BulkRequestContext {
public:
    // False when there is no memory. The IRP and the buffer are kept for later configurations.
    bool bind(ZkDevice& owner, CCHAR irpStackSize, const UsbEndpointRecord& pipe);
    // Forgets the last stream.
    void prepare();
    void cancel();
    void free();

    // Both fail unless the request is free.
    bool armInput(uint32_t sequence);
    bool armOutput(uint32_t sequence, USBMidiPort& midiPort);
    void send(DEVICE_OBJECT* lowerDevice, PIO_COMPLETION_ROUTINE completion);

    // For the completion routine, which releases the request last of all.
    void markDone();
    void release() { mBusy = false; }

    // The input blocks that have arrived so far.
    uint32_t arrivedBlocks();
    // After the last block the request is free.
    void setProcessed(uint32_t blocks);

    // MIDI goes its own way through an output request, a few milliseconds ahead of the device.
    bool takesMidiFor(uint32_t sequence) const { return mMidiArmedSequence == sequence; }
    uint32_t midiBlock() const { return mMidiBlock; }
    void setMidiBlock(uint32_t block);

    ZkDevice& owner() const { return *mOwner; }
    bool isBusy() const { return mBusy; }
    bool isDone() const { return mDone; }
    uint32_t sequence() const { return mSequence; }
    // 0 while the request is free.
    uint32_t armedSequence() const { return mArmedSequence; }
    uint32_t processedBlocks() const { return mProcessedBlockA; }
    BulkBlock& block(uint32_t index) const { return mTransfer->blocks[index]; }

private:
    struct Transfer {
        _URB_BULK_OR_INTERRUPT_TRANSFER urb;
        std::array<BulkBlock, BULK_AUDIO_PACKETS> blocks;
    };

    bool arm(uint32_t sequence, ULONG transferFlags);
    std::span<uint8_t> data() const;

    ZkDevice* mOwner = nullptr;
    const UsbEndpointRecord* mPipe = nullptr;
    IrpPtr mIrp;
    ContigBuffer mBuffer;
    Transfer* mTransfer = nullptr;

    std::atomic<bool> mBusy = false;
    std::atomic<bool> mDone = false;
    std::atomic<uint32_t> mMidiArmedSequence = 0;
    uint32_t mSequence = 0;
    uint32_t mArmedSequence = 0;
    uint32_t mProcessedBlockA = 0;
    uint32_t mMidiBlock = 0;
};

// The requests of one direction.
struct BulkRequestPool {
    static constexpr uint32_t kRequests = 8;
    // One is in reserve, for a request that has completed and still waits for the pass.
    static constexpr uint32_t kRequestsInFlight = kRequests - 1;

    // True also without a pipe.
    bool bind(ZkDevice& owner, CCHAR irpStackSize, const UsbEndpointRecord* pipe);
    void prepare();

    // Each answers null when there is none.
    BulkRequestContext* oldestArmed();
    BulkRequestContext* findTakingMidi(uint32_t requestSequence);

    std::array<BulkRequestContext, kRequests> contexts;
    // Of the next request.
    uint32_t sequence = 0;
};
