/*
 * Lends out a fixed set of isochronous USB requests and tracks two independent shares in each: the
 * bus's in mPending, the real-time pass's in mInUse and mDone. Once the pool is bound to a pipe, a
 * free block is taken for a slot and laid out as input or output. The pass moves a cursor over its
 * packets a bus frame at a time, while the completion side notes the outcome and gives up the
 * bus's share. The two may finish in either order, and the block can be taken again only when both
 * have.
 */
#include "usbdriver/engine/zk_isoc_rb.h"

#include <algorithm>

#include "usbdriver/descriptors/usb_endpoint_record.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// The room per packet that a block starts with. Only a high-bandwidth pipe needs more.
constexpr uint32_t kUsualPacketBytes = 1024;

// The struct already ends in one descriptor, so there is room for one more than asked: a single
// descriptor ends at 140 + 12 = 152, and the size is 164.
constexpr uint32_t urbSizeFor(uint32_t packets) {
    return sizeof(_URB_ISOCH_TRANSFER) + packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
}

static_assert(urbSizeFor(0) == 152 && urbSizeFor(1) == 164 && offsetof(_URB_ISOCH_TRANSFER, IsoPacket) == 140);

}  // namespace

uint32_t isocPacketCapacity(const UsbEndpointRecord& pipe) {
    return uint32_t{pipe.maxPacketSize} * pipe.transactionsPerMicroframe;
}

// A failed allocation does not stop the later ones; isAllocated judges them together, and what was
// obtained stays until free.
bool ZkIsocRB::allocate(bool highSpeed, CCHAR stackSize) {
    reset();
    mContext = nullptr;
    mHighSpeed = false;
    mMaxPackets = kMaxMsPerRequest * packetsPerBusFrame(highSpeed);
    mIrp = allocateIrp(stackSize);
    mUrb = allocateUrb(URB_FUNCTION_ISOCH_TRANSFER, urbSizeFor(mMaxPackets));
    reserveBuffer(kUsualPacketBytes);
    return isAllocated();
}

bool ZkIsocRB::reserveBuffer(uint32_t packetBytes) {
    return mBuffer.allocate(ContigBuffer::kBelow4GB, mMaxPackets * packetBytes) != nullptr;
}

void ZkIsocRB::free() {
    mUrb.reset();
    mIrp.reset();
    mBuffer.free();
}

bool ZkIsocRB::initForStream(bool highSpeed, uint32_t packetBytes) {
    mHighSpeed = highSpeed;
    if (mIrp == nullptr || mUrb == nullptr || !reserveBuffer(std::max(packetBytes, kUsualPacketBytes))) {
        DbgPrint("ZkIsocRB::initForStream -  not initialized\n");
        return false;
    }
    reset();
    return true;
}

// Frees the block whatever its state, so the USB stack must not hold the request any more. The
// cursor and the outcome keep their old values until the next take.
void ZkIsocRB::reset() {
    mPending = 0;
    mStartFrame = 0;
    mFramesCovered = 0;
    mPacketCount = 0;
    finishProcessing();
}

bool ZkIsocRB::take(const Slot& slot) {
    int32_t idle = 0;
    // The exchange comes last, so that a take refused for another reason leaves mPending
    // untouched.
    if (mInUse != 0 || !isAllocated() || !mPending.compare_exchange_strong(idle, 1)) {
        return false;
    }
    mStartFrame = slot.startFrame;
    mFramesCovered = slot.ms;
    mCursor = 0;
    // Without this, the packets would be judged by how the block's previous request ended.
    mOutcome.store(Outcome::InFlight, std::memory_order_relaxed);
    // A sequence number that has wrapped to 0 must not read as free.
    mInUse.store(std::max(slot.sequence, 1U), std::memory_order_release);
    return true;
}

void ZkIsocRB::noteCompletion(NTSTATUS status) {
    mOutcome.store(NT_SUCCESS(status) ? Outcome::Completed : Outcome::Failed, std::memory_order_release);
}

// If the pass has already finished, the block can be taken again at once, so the caller must not
// touch it after this.
void ZkIsocRB::release() {
    mPending.store(0, std::memory_order_release);
}

void ZkIsocRB::finishProcessing() {
    // Set before mInUse is cleared: afterwards the block may be taken anew, and a late store would
    // mark the new request as done.
    mDone.store(true, std::memory_order_release);
    mInUse.store(0, std::memory_order_release);
}

// The packets follow one another in the buffer without a gap.
template <typename LengthOf>
void ZkIsocRB::buildUrb(const UsbEndpointRecord& pipe, ULONG flags, uint32_t packets, LengthOf lengthOf) {
    mPacketCount = packets;
    _URB_ISOCH_TRANSFER& transfer = mUrb->UrbIsochronousTransfer;
    // This also clears the first descriptor, which lies inside the struct, so it has to come
    // before the loop.
    transfer = {};
    uint32_t offset = 0;
    for (uint32_t packet = 0; packet < packets; ++packet) {
        const uint32_t length = lengthOf(packet);
        // Lengths of 48, 48 and 56 get the offsets 0, 48 and 96, and 152 bytes in total.
        descriptors()[packet] = {.Offset = offset, .Length = length, .Status = USBD_STATUS_SUCCESS};
        offset += length;
    }
    mTransferBytes = offset;
    transfer.Hdr.Length = static_cast<USHORT>(urbSizeFor(packets));
    transfer.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    transfer.PipeHandle = pipe.pipeHandle;
    transfer.TransferFlags = flags;
    transfer.TransferBuffer = getBuffer();
    transfer.TransferBufferLength = offset;
    transfer.StartFrame = mStartFrame;
    transfer.NumberOfPackets = packets;
}

// Asking for the full room also marks a packet as not yet described, since knowsPacketsAtCursor
// waits for a shorter length.
void ZkIsocRB::layOutInput(uint32_t packets, const UsbEndpointRecord& pipe) {
    mInputPacketRoom = isocPacketCapacity(pipe);
    buildUrb(pipe, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, packets,
             [this](uint32_t) { return mInputPacketRoom; });
}

void ZkIsocRB::layOutOutput(std::span<const uint32_t> packetLengths, const UsbEndpointRecord& pipe) {
    buildUrb(pipe, USBD_TRANSFER_DIRECTION_OUT, packetLengths.size(),
             [&](uint32_t packet) { return packetLengths[packet]; });
    // The request leaves before its audio is there, and a late pass must not let the last round's play again.
    std::memset(getBuffer(), 0, transferBytes());
}

USBD_ISO_PACKET_DESCRIPTOR* ZkIsocRB::descriptors() const {
    return mUrb->UrbIsochronousTransfer.IsoPacket;
}

// Valid only while the cursor is not at the end, or the subtraction could wrap. With 8 packets to
// a bus frame, 20 in all and the cursor at 16, the last group has 4.
std::span<const USBD_ISO_PACKET_DESCRIPTOR> ZkIsocRB::packetsAtCursor() const {
    return packets().subspan(mCursor, std::min(packetsPerBusFrame(mHighSpeed), mPacketCount - mCursor));
}

// The USB stack owes the lengths only at completion. Until then, a packet that looks full, empty or failed may be one
// that it has not got round to.
bool ZkIsocRB::knowsPacketsAtCursor() const {
    const auto isDescribed = [this](const USBD_ISO_PACKET_DESCRIPTOR& packet) {
        return packet.Status == USBD_STATUS_SUCCESS && packet.Length != 0 && packet.Length < mInputPacketRoom;
    };
    // With room for 200 bytes, a length of 192 counts at once, but 0 or 200 only after completion.
    return mOutcome != Outcome::InFlight || std::ranges::all_of(packetsAtCursor(), isDescribed);
}

// Whatever length is left in what has failed, its bytes are garbled or are those of an earlier request.
uint32_t ZkIsocRB::receivedBytes(const USBD_ISO_PACKET_DESCRIPTOR& packet) const {
    const bool isSound = mOutcome != Outcome::Failed && USBD_SUCCESS(packet.Status);
    return isSound ? std::min<uint32_t>(packet.Length, mInputPacketRoom) : 0;
}

// By the offsets, since the USB stack is free to overwrite the lengths of the packets that it has sent.
std::span<uint8_t> ZkIsocRB::bytesAtCursor() const {
    const uint32_t next = mCursor + packetsPerBusFrame(mHighSpeed);
    const uint32_t end = next < mPacketCount ? descriptors()[next].Offset : mTransferBytes;
    return {getBuffer() + descriptors()[mCursor].Offset, getBuffer() + end};
}

ZkIsocRBPool::ZkIsocRBPool(uint32_t count) : mCount(std::clamp(count, kMinBlocks, kMaxBlocks)) {}

bool ZkIsocRBPool::allocateAll(bool highSpeed, CCHAR stackSize) {
    mHighSpeed = highSpeed;
    mPipe = nullptr;
    return std::ranges::all_of(blocks(), [&](ZkIsocRB& block) { return block.allocate(highSpeed, stackSize); });
}

// The count goes last, since blocks() spans only that many.
void ZkIsocRBPool::freeAll() {
    std::ranges::for_each(blocks(), &ZkIsocRB::free);
    mCount = 0;
    mHighSpeed = false;
    mPipe = nullptr;
}

void ZkIsocRBPool::resetAll() {
    std::ranges::for_each(blocks(), &ZkIsocRB::reset);
}

bool ZkIsocRBPool::initForStream(const UsbEndpointRecord* pipe) {
    mPipe = nullptr;
    if (pipe == nullptr) {
        return true;
    }
    // A high-speed pipe is served every 2^(bInterval - 1) microframes: 1 means every microframe, 4
    // means every eighth, or once per frame.
    const bool everyMicroframe = mHighSpeed && pipe->bInterval == 1;
    for (ZkIsocRB& block : blocks()) {
        if (!block.initForStream(everyMicroframe, isocPacketCapacity(*pipe))) {
            return false;
        }
    }
    mPipe = pipe;
    return true;
}

// The block comes back with the bus's share and mInUse claimed. A caller that cannot send it must
// give up both, or it stays taken until a reset.
ZkIsocRB* ZkIsocRBPool::takeFree(const ZkIsocRB::Slot& slot) {
    if (mPipe == nullptr) {
        return nullptr;
    }
    for (ZkIsocRB& block : blocks()) {
        if (block.take(slot)) {
            return &block;
        }
    }
    return nullptr;
}

ZkIsocRB* ZkIsocRBPool::oldestUnfinished() {
    ZkIsocRB* oldest = nullptr;
    for (ZkIsocRB& block : blocks()) {
        // Position in the pool says nothing about age, because the first free block is reused, so
        // the start frames decide.
        if (!block.isDone() && (oldest == nullptr || busFramesBetween(block.startFrame(), oldest->startFrame()) > 0)) {
            oldest = &block;
        }
    }
    return oldest;
}

// Goes by the bus's share, so a request that the pass has finished still counts until it is
// released.
uint32_t ZkIsocRBPool::longestPendingRequest() const {
    uint32_t longest = 0;
    for (const ZkIsocRB& block : blocks()) {
        if (block.isPending()) {
            longest = std::max(longest, block.framesCovered());
        }
    }
    return longest;
}

bool ZkIsocRBPool::anyAwaitingCompletion() const {
    return std::ranges::any_of(blocks(), &ZkIsocRB::awaitsCompletion);
}

bool ZkIsocRBPool::anyFailedAndUnprocessed() const {
    return std::ranges::any_of(blocks(), &ZkIsocRB::isFailedAndUnprocessed);
}

bool ZkIsocRBPool::anyPending() const {
    if (std::ranges::none_of(blocks(), &ZkIsocRB::isPending)) {
        return false;
    }
    DbgPrint("...found pending ZkIsocRB\n");
    return true;
}

void ZkIsocRBPool::cancelPending(ZkKernelDevice& kernelDevice) {
    for (ZkIsocRB& block : blocks()) {
        if (block.isPending()) {
            DbgPrint("...found pending in ZkIsocRB-cancel\n");
            kernelDevice.cancelIsocRequest(block);
        }
    }
}
