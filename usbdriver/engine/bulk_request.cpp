#include "usbdriver/engine/bulk_request.h"

#include <algorithm>

#include "usbdriver/engine/bulk_transfer.h"
#include "usbdriver/engine/usb_midi_port.h"

namespace {

// 0xDEADBEEF, then 0xBAADF00D. They lie at the end of a block, so once they are gone the whole block is there.
constexpr uint64_t kFillMarks = 0xBAADF00D'DEADBEEF;

// Blocks arrive in order, so this many in a row that have their marks are the end of what has come. Fewer may be blocks
// whose samples happen to look like the marks. Looking further would cost a cache miss for each block.
constexpr uint32_t kMarkedBlocksAtEnd = 8;

}  // namespace

bool BulkRequestContext::bind(ZkDevice& owner, CCHAR irpStackSize, const UsbEndpointRecord& pipe) {
    static_assert(sizeof(Transfer) == 131200 && offsetof(Transfer, blocks) == 128);
    mOwner = &owner;
    mPipe = &pipe;
    if (mIrp == nullptr) {
        mIrp = allocateIrp(irpStackSize);
    }
    mTransfer = reinterpret_cast<Transfer*>(mBuffer.allocate(ContigBuffer::kBelow4GB, sizeof(Transfer)));
    return mIrp != nullptr && mTransfer != nullptr;
}

void BulkRequestContext::prepare() {
    mArmedSequence = 0;
    mMidiArmedSequence = 0;
}

void BulkRequestContext::cancel() {
    if (mBusy) {
        cancelBulkTransfer(mIrp.get(), WaitId::CancelBulkRequest);
    }
}

void BulkRequestContext::free() {
    mPipe = nullptr;
    mIrp.reset();
    mTransfer = nullptr;
    mBuffer.free();
}

bool BulkRequestContext::arm(uint32_t sequence, ULONG transferFlags) {
    if (mArmedSequence != 0 || mBusy.exchange(true)) {
        return false;
    }
    mDone = false;
    mSequence = sequence;
    mArmedSequence = sequence;
    mProcessedBlockA = 0;
    buildBulkTransfer(mIrp.get(), mTransfer->urb, mPipe->pipeHandle, transferFlags, data());
    return true;
}

bool BulkRequestContext::armInput(uint32_t sequence) {
    if (!arm(sequence, USBD_TRANSFER_DIRECTION_IN)) {
        return false;
    }
    for (BulkBlock& input : mTransfer->blocks) {
        input.fillMarks = kFillMarks;
    }
    return true;
}

bool BulkRequestContext::armOutput(uint32_t sequence, USBMidiPort& midiPort) {
    if (!arm(sequence, USBD_TRANSFER_DIRECTION_OUT)) {
        return false;
    }
    // The device takes the blocks whether a client has filled them or not.
    std::ranges::fill(data(), 0);
    for (BulkBlock& output : mTransfer->blocks) {
        output.midiByte = kNoMidiByte;
        output.controlByte = midiPort.nextBulkControlByte();
    }
    mMidiBlock = 0;
    mMidiArmedSequence = sequence;
    return true;
}

// The completion routine also runs for a request that is refused at once.
void BulkRequestContext::send(DEVICE_OBJECT* lowerDevice, PIO_COMPLETION_ROUTINE completion) {
    setCompletionRoutine(mIrp.get(), completion, this);
    IoCallDriver(lowerDevice, mIrp.get());
}

void BulkRequestContext::markDone() {
    mMidiArmedSequence = 0;
    mDone = true;
}

uint32_t BulkRequestContext::arrivedBlocks() {
    if (mDone) {
        // Behind a transfer that ended early lies the audio of the request's last round.
        std::ranges::fill(data().subspan(std::min<size_t>(mTransfer->urb.TransferBufferLength, data().size())), 0);
        return BULK_AUDIO_PACKETS;
    }
    uint32_t count = mProcessedBlockA;
    for (uint32_t next = count; next < std::min(count + kMarkedBlocksAtEnd, BULK_AUDIO_PACKETS); ++next) {
        if (block(next).fillMarks != kFillMarks) {
            count = next + 1;
        }
    }
    // The host controller writes the blocks behind the compiler's back: they may be read only after their marks.
    std::atomic_thread_fence(std::memory_order_acquire);
    return count;
}

void BulkRequestContext::setProcessed(uint32_t blocks) {
    mProcessedBlockA = blocks;
    if (blocks == BULK_AUDIO_PACKETS) {
        mArmedSequence = 0;
    }
}

void BulkRequestContext::setMidiBlock(uint32_t block) {
    mMidiBlock = block;
    if (block == BULK_AUDIO_PACKETS) {
        mMidiArmedSequence = 0;
    }
}

std::span<uint8_t> BulkRequestContext::data() const {
    return {reinterpret_cast<uint8_t*>(mTransfer->blocks.data()), sizeof(mTransfer->blocks)};
}

bool BulkRequestPool::bind(ZkDevice& owner, CCHAR irpStackSize, const UsbEndpointRecord* pipe) {
    return pipe == nullptr || std::ranges::all_of(contexts, [&](BulkRequestContext& context) {
               return context.bind(owner, irpStackSize, *pipe);
           });
}

void BulkRequestPool::prepare() {
    std::ranges::for_each(contexts, &BulkRequestContext::prepare);
    sequence = 1;
}

BulkRequestContext* BulkRequestPool::oldestArmed() {
    BulkRequestContext* oldest = nullptr;
    for (BulkRequestContext& context : contexts) {
        if (context.armedSequence() != 0 && (oldest == nullptr || context.armedSequence() < oldest->armedSequence())) {
            oldest = &context;
        }
    }
    return oldest;
}

BulkRequestContext* BulkRequestPool::findTakingMidi(uint32_t requestSequence) {
    for (BulkRequestContext& context : contexts) {
        if (context.takesMidiFor(requestSequence)) {
            return &context;
        }
    }
    return nullptr;
}
