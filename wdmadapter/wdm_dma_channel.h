// The cyclic buffer of one direction, which the wave port takes for a DMA channel. There is no hardware behind it: the
// USB driver's real-time pass moves through it, a block at a time, for as long as the channel's stream runs.
//
// The adapter owns the two channels and lends each to one stream at a time. Setting up, starting and stopping happen
// at PASSIVE_LEVEL and wait for a block that is under way. Blocks move, and the port copies, at up to DISPATCH_LEVEL.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/port_class.h"
#include "shared/audio_sm.h"
#include "shared/kernel/pool.h"
#include "shared/kernel/usage_gate.h"
#include "wdmadapter/direction.h"
#include "wdmadapter/identifiers.h"
#include "wdmadapter/ref_base.h"
#include "wdmadapter/stream_samples.h"

class WdmDmaChannel final : public ComObject<IDmaChannelSlave, kIidDmaChannel> {
public:
    explicit WdmDmaChannel(Direction direction) : mDirection(direction) {}

    // --- For the stream ---

    // Leaves the channel halted, silent and at position 0; when it fails, without a format.
    bool setFormat(PcmLayout layout);
    bool hasFormat(PcmLayout layout) const { return mLayout == layout; }
    void takeBack();

    void setRunning(bool running);
    // Back to silence and position 0. Only while halted.
    void rewind();
    uint32_t playPosition() const { return mPosition; }
    void silence(void* address, uint32_t bytes) const;

    // --- For the exchange. Both answer whether the channel moved. ---

    bool captureBlock(const AudioSM& captureRing, uint32_t ringPosition);
    // A halted channel feeds the ring with silence.
    bool renderBlock(AudioSM& playbackRing);

    // --- IDmaChannelSlave. The stream's format alone decides the buffer's size. ---

    NTSTATUS AllocateBuffer(ULONG /*size*/, PHYSICAL_ADDRESS* /*constraint*/) override { return STATUS_SUCCESS; }
    void FreeBuffer() override;
    ULONG TransferCount() override { return 0; }
    ULONG MaximumBufferSize() override { return mBufferBytes; }
    ULONG AllocatedBufferSize() override { return mBufferBytes; }
    ULONG BufferSize() override { return mBufferBytes; }
    void SetBufferSize(ULONG /*size*/) override {}
    void* SystemAddress() override { return mBuffer.get(); }
    PHYSICAL_ADDRESS* PhysicalAddress(PHYSICAL_ADDRESS* result) override;
    PADAPTER_OBJECT GetAdapterObject() override { return nullptr; }
    void CopyTo(void* destination, void* source, ULONG bytes) override;
    void CopyFrom(void* destination, void* source, ULONG bytes) override;
    // Advances the position.
    NTSTATUS Start(ULONG bytes, BOOLEAN writeToDevice) override;
    NTSTATUS Stop() override { return STATUS_SUCCESS; }
    ULONG ReadCounter() override { return 0; }
    NTSTATUS WaitForTC(ULONG /*timeout*/) override { return STATUS_SUCCESS; }

private:
    bool allocateBuffers(uint32_t bufferBytes);
    void clearBuffer();
    void advanceOneBlock();

    const Direction mDirection;
    // No channels while no stream has set the channel up.
    PcmLayout mLayout;
    // Open while the stream runs. The layout and the buffers change only while it is closed.
    UsageGate mRunning;
    // In bytes: where the next block is read or written.
    std::atomic<uint32_t> mPosition = 0;
    PoolPtr<int32_t[]> mWorkBuffer;
    PoolPtr<uint8_t[]> mBuffer;
    uint32_t mBufferBytes = 0;
};
