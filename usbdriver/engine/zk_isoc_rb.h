// One isochronous request with its IRP, URB and transfer buffer, and the fixed pool of them that serves one pipe.
//
// ZkDevice owns the pools. They are allocated, bound, reset and freed at PASSIVE_LEVEL while no request is pending.
// While a stream runs, a block is shared by the real-time pass and its completion routine, and is free again only when
// both are through with it: the pass works on requests that are still in flight, and may also come after them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "platform/kernel.h"
#include "shared/kernel/irp.h"
#include "usbdriver/engine/isoc_timing.h"
#include "usbdriver/kernel/contig_buffer.h"
#include "usbdriver/kernel/usb_request.h"

class UsbEndpointRecord;
class ZkKernelDevice;

// The most that a pipe carries in one frame or microframe.
uint32_t isocPacketCapacity(const UsbEndpointRecord& pipe);

class ZkIsocRB {
public:
    // A request's place in its stream and on the bus.
    struct Slot {
        uint32_t sequence = 0;
        uint32_t startFrame = 0;
        uint32_t ms = 0;
    };

    bool allocate(bool highSpeed, CCHAR stackSize);
    void free();
    bool isAllocated() const { return mIrp != nullptr && mUrb != nullptr && getBuffer() != nullptr; }

    // Makes room for packets of the given size.
    bool initForStream(bool highSpeed, uint32_t packetBytes);
    void reset();

    // Fails while the block is not free.
    bool take(const Slot& slot);

    // These build the URB of a block that has been taken. No packet may exceed the pipe's capacity. Output starts as
    // silence.
    void layOutInput(uint32_t packets, const UsbEndpointRecord& pipe);
    void layOutOutput(std::span<const uint32_t> packetLengths, const UsbEndpointRecord& pipe);

    // The bus's share in the block, from the take until the request has completed or was refused.
    bool isPending() const { return mPending > 0; }
    // For the completion routine, before it wakes the pass.
    void noteCompletion(NTSTATUS status);
    // Whether the completion routine has yet to count the request and wake the pass.
    bool awaitsCompletion() const {
        return isPending() && mOutcome.load(std::memory_order_acquire) == Outcome::InFlight;
    }
    void release();
    // Whether the request has failed, and the pass has yet to go over its frames with silence.
    bool isFailedAndUnprocessed() const {
        return !isDone() && mOutcome.load(std::memory_order_acquire) == Outcome::Failed;
    }

    // The real-time pass's share.
    void awaitProcessing() { mDone.store(false, std::memory_order_release); }
    bool isDone() const { return mDone.load(std::memory_order_acquire); }
    void finishProcessing();

    // The pass goes through the packets a bus frame at a time.
    uint32_t cursorFrame() const { return mStartFrame + mCursor / packetsPerBusFrame(mHighSpeed); }
    std::span<const USBD_ISO_PACKET_DESCRIPTOR> packetsAtCursor() const;
    std::span<uint8_t> bytesAtCursor() const;
    void advanceCursor() { mCursor += packetsPerBusFrame(mHighSpeed); }
    bool isCursorAtEnd() const { return mCursor >= mPacketCount; }

    // For input: whether the lengths of the packets at the cursor are known yet, and then what a packet has brought.
    bool knowsPacketsAtCursor() const;
    uint32_t receivedBytes(const USBD_ISO_PACKET_DESCRIPTOR& packet) const;

    std::span<const USBD_ISO_PACKET_DESCRIPTOR> packets() const { return {descriptors(), mPacketCount}; }
    uint32_t transferBytes() const { return mTransferBytes; }
    uint32_t startFrame() const { return mStartFrame; }
    uint32_t framesCovered() const { return mFramesCovered; }
    IRP* getIrp() const { return mIrp.get(); }
    URB* getUrb() const { return mUrb.get(); }
    uint8_t* getBuffer() const { return mBuffer.data(); }

    // Whoever sent the request, for its completion routine.
    ZkKernelDevice* context() const { return mContext; }
    void setContext(ZkKernelDevice* context) { mContext = context; }

private:
    enum class Outcome : uint8_t { InFlight, Completed, Failed };

    bool reserveBuffer(uint32_t packetBytes);
    USBD_ISO_PACKET_DESCRIPTOR* descriptors() const;

    template <typename LengthOf>
    void buildUrb(const UsbEndpointRecord& pipe, ULONG flags, uint32_t packets, LengthOf lengthOf);

    ZkKernelDevice* mContext = nullptr;
    uint32_t mMaxPackets = 0;
    uint32_t mPacketCount = 0;
    uint32_t mInputPacketRoom = 0;
    uint32_t mTransferBytes = 0;
    uint32_t mStartFrame = 0;
    uint32_t mFramesCovered = 0;
    uint32_t mCursor = 0;
    std::atomic<int32_t> mPending = 0;
    std::atomic<Outcome> mOutcome = Outcome::InFlight;

    // The request's sequence number, or 0 while the block is free.
    std::atomic<uint32_t> mInUse = 0;
    std::atomic<bool> mDone = true;
    bool mHighSpeed = false;

    IrpPtr mIrp;
    UrbPtr mUrb;
    ContigBuffer mBuffer;
};

class ZkIsocRBPool {
public:
    explicit ZkIsocRBPool(uint32_t count);

    bool allocateAll(bool highSpeed, CCHAR stackSize);
    void freeAll();
    void resetAll();

    // Null unbinds the pool. So does a pipe for whose packets there is no memory, and the answer is then false.
    bool initForStream(const UsbEndpointRecord* pipe);

    // Null when the pool is unbound or has no free block.
    ZkIsocRB* takeFree(const ZkIsocRB::Slot& slot);

    // The earliest request that the real-time pass has not finished, or null.
    ZkIsocRB* oldestUnfinished();

    // In milliseconds; 0 when none is pending.
    uint32_t longestPendingRequest() const;

    // One block stays in reserve, since a request is replaced before its own block is free again.
    uint32_t requestsInFlight() const { return mCount - 1; }

    bool anyPending() const;
    bool anyAwaitingCompletion() const;
    bool anyFailedAndUnprocessed() const;
    void cancelPending(ZkKernelDevice& kernelDevice);

private:
    static constexpr uint32_t kMinBlocks = 4;
    static constexpr uint32_t kMaxBlocks = 20;

    std::span<ZkIsocRB> blocks() { return {mBlocks.data(), mCount}; }
    std::span<const ZkIsocRB> blocks() const { return {mBlocks.data(), mCount}; }

    uint32_t mCount = 0;
    bool mHighSpeed = false;
    std::array<ZkIsocRB, kMaxBlocks> mBlocks;
    const UsbEndpointRecord* mPipe = nullptr;
};
