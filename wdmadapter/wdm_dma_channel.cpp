#include "wdmadapter/wdm_dma_channel.h"

#include <cstring>

#include "shared/mme_protocol.h"

namespace {

// Whole blocks, so that none wraps around the buffer's end.
constexpr uint32_t kBufferFrames = 16 * kMmeBlockFrames;

// Another client may widen the rings under an open stream, so there is room for a block of the widest.
constexpr uint32_t kWorkSamples = kMmeBlockFrames * kMaxChannels;

}  // namespace

bool WdmDmaChannel::setFormat(PcmLayout layout) {
    takeBack();
    if (layout.bytesPerFrame() == 0 || !allocateBuffers(kBufferFrames * layout.bytesPerFrame())) {
        return false;
    }
    mLayout = layout;
    return true;
}

// The buffers stay, for the next stream.
void WdmDmaChannel::takeBack() {
    mRunning.close();
    mLayout = {};
    rewind();
}

bool WdmDmaChannel::allocateBuffers(uint32_t bufferBytes) {
    if (mWorkBuffer == nullptr) {
        mWorkBuffer = allocateArray<int32_t>(kWorkSamples);
    }
    if (bufferBytes != mBufferBytes) {
        mBuffer = allocateArray<uint8_t>(bufferBytes);
        mBufferBytes = mBuffer != nullptr ? bufferBytes : 0;
    }
    return mWorkBuffer != nullptr && mBuffer != nullptr;
}

void WdmDmaChannel::FreeBuffer() {
    takeBack();
    mBufferBytes = 0;
    mBuffer.reset();
    mWorkBuffer.reset();
}

void WdmDmaChannel::setRunning(bool running) {
    if (running && mLayout.channels != 0) {
        mRunning.open();
    } else {
        mRunning.close();
    }
}

void WdmDmaChannel::rewind() {
    mPosition = 0;
    clearBuffer();
}

void WdmDmaChannel::clearBuffer() {
    silence(mBuffer.get(), mBufferBytes);
}

void WdmDmaChannel::silence(void* address, uint32_t bytes) const {
    if (address != nullptr && bytes <= mBufferBytes) {
        std::memset(address, 0, bytes);
    }
}

bool WdmDmaChannel::captureBlock(const AudioSM& captureRing, uint32_t ringPosition) {
    const UsageGate::Use running(mRunning);
    if (!running) {
        return false;
    }
    const RingGeometry ring = captureRing.geometry();
    int64_t time = 0;
    captureRing.readFrames(ring, ringPosition, mWorkBuffer.get(), kMmeBlockFrames, time, copySamples);
    encodeStreamSamples(kMmeBlockFrames, mWorkBuffer.get(), ring.channels(), &mBuffer[mPosition], mLayout);
    advanceOneBlock();
    return true;
}

bool WdmDmaChannel::renderBlock(AudioSM& playbackRing) {
    const UsageGate::Use running(mRunning);
    if (!running) {
        playbackRing.writeSilence(kMmeBlockFrames, kMmePlaybackLeadFrames);
        return false;
    }
    const RingGeometry ring = playbackRing.geometry();
    decodeStreamSamples(kMmeBlockFrames, &mBuffer[mPosition], mLayout, mWorkBuffer.get(), ring.channels());
    rightJustifySamples(mWorkBuffer.get(), kMmeBlockFrames * ring.channels());
    playbackRing.writeFrames(ring, mWorkBuffer.get(), kMmeBlockFrames, kMmePlaybackLeadFrames);
    advanceOneBlock();
    return true;
}

void WdmDmaChannel::advanceOneBlock() {
    Start(kMmeBlockFrames * mLayout.bytesPerFrame(), mDirection == Direction::Render ? TRUE : FALSE);
}

NTSTATUS WdmDmaChannel::Start(ULONG bytes, BOOLEAN /*writeToDevice*/) {
    if (mBufferBytes != 0) {
        mPosition = (mPosition + bytes) % mBufferBytes;
    }
    return STATUS_SUCCESS;
}

PHYSICAL_ADDRESS* WdmDmaChannel::PhysicalAddress(PHYSICAL_ADDRESS* result) {
    result->QuadPart = 0;
    return result;
}

void WdmDmaChannel::CopyTo(void* destination, void* source, ULONG bytes) {
    if (mDirection == Direction::Render && mBuffer != nullptr) {
        std::memcpy(destination, source, bytes);
    }
}

void WdmDmaChannel::CopyFrom(void* destination, void* source, ULONG bytes) {
    if (mDirection == Direction::Capture && mBuffer != nullptr) {
        std::memcpy(destination, source, bytes);
    }
}
