// The input half of the real-time pass: decodes the packets that have arrived and writes them into the capture ring.

#include <algorithm>

#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// A device with a digital input may have lost its clock, which only a new start mends. The others get more time.
constexpr uint32_t kMostBadPacketsWithDigitalInput = 40;
constexpr uint32_t kMostBadPackets = 320;

bool isOverAtCursor(const ZkIsocRB& block, uint32_t currentFrame) {
    return !block.isCursorAtEnd() && busFramesBetween(block.cursorFrame(), currentFrame) > 0;
}

// Takes the packets of the bus frames that are over, and moves the block's cursor past them.
std::span<IsocInputPacket> collectArrivedPackets(ZkIsocRB& block, uint32_t currentFrame,
                                                 std::span<IsocInputPacket, kMaxPacketsPerRequest> batch) {
    size_t count = 0;
    for (; isOverAtCursor(block, currentFrame) && block.knowsPacketsAtCursor(); block.advanceCursor()) {
        for (const USBD_ISO_PACKET_DESCRIPTOR& packet : block.packetsAtCursor()) {
            batch[count++] = {.length = block.receivedBytes(packet), .offset = packet.Offset};
        }
    }
    return batch.first(count);
}

}  // namespace

ZkDevice::InputProgress ZkDevice::rtsProcessIsocIn(AudioSM& captureRing) {
    InputProgress progress;
    while (isStreaming()) {
        ZkIsocRB* block = mIsocIn.pool.oldestUnfinished();
        if (block == nullptr) {
            DbgPrint("ZkDevice::rtsProcessIsocIn: no isoc to process\n");
            break;
        }
        const uint32_t firstFrame = block->cursorFrame();
        if (!block->isPending() && firstFrame == mRtsCurrentFrame) {
            DbgPrint("rtsProcessIsocIn iPossibleFramesis 0 while completed\n");
        }

        const std::span packets = collectArrivedPackets(*block, mRtsCurrentFrame, mInputBatch);
        if (!packets.empty()) {
            progress.busFrames += block->cursorFrame() - firstFrame;
            const uint32_t frames = rtsIsocInput(captureRing, block->getBuffer(), packets);
            progress.frames += frames;
            if (hasClassFeedback()) {
                mClassFeedback.noteInput(firstFrame, block->cursorFrame(), frames);
            }
        }
        if (isOverAtCursor(*block, mRtsCurrentFrame)) {
            // These packets wait for their completion, which must get its pass even if it comes within this frame.
            mRtsLastServicedFrame = std::nullopt;
        }
        if (!block->isCursorAtEnd()) {
            break;
        }
        block->finishProcessing();
    }
    return progress;
}

uint32_t ZkDevice::rtsIsocInput(AudioSM& captureRing, const uint8_t* buffer, std::span<IsocInputPacket> packets) {
    mInputErrorCount = mFramePattern.checkInput(packets, mInputErrorCount);
    const uint32_t frames = mIsocDecoder != nullptr ? decodeInput(captureRing, buffer, packets) : 0;
    if (mInputErrorCount > kMostBadPacketsWithDigitalInput) {
        onManyBadPackets();
    }
    return frames;
}

// A batch can hold far more than the space that it is decoded into, which is therefore handed on whenever the next
// packet might not fit.
uint32_t ZkDevice::decodeInput(AudioSM& captureRing, const uint8_t* buffer, std::span<const IsocInputPacket> packets) {
    // No decoder makes more than a sample of a byte, and no pipe carries as many bytes in a packet as this.
    constexpr uint32_t kHalfBuffer = kInputBufferSamples / 2;

    const uint32_t channels = captureRing.geometry().channels();
    const uint32_t mostMissingFrames = kHalfBuffer / channels;
    std::span<int32_t> space = inputSpace(captureRing, 0);
    uint32_t filled = 0;
    uint32_t frames = 0;
    const auto handOn = [&] {
        deliverInput(captureRing, space.data(), filled / channels);
        frames += filled / channels;
        filled = 0;
    };

    for (const IsocInputPacket& packet : packets) {
        const uint32_t silence = std::min(packet.missingFrames, mostMissingFrames) * channels;
        if (filled + packet.length + silence > space.size()) {
            handOn();
            space = inputSpace(captureRing, packet.length + silence);
        }
        int32_t* const samples = space.data();
        const IsoConvJob job{samples + filled, buffer + packet.offset, packet.length};
        filled += mIsocDecoder(&job);
        if (silence != 0) {
            std::fill_n(samples + filled, silence, 0);
            filled += silence;
        }
    }
    handOn();
    return frames;
}

void ZkDevice::onManyBadPackets() {
    if (!hasClockStatus() || (hasNoDigitalInput() && mInputErrorCount <= kMostBadPackets)) {
        return;
    }
    stopStreaming(false, "ZkDevice::rtsIsocInput");
    if (isVendorRequestProduct()) {
        mKernelDevice->irqlOnStreamBroken();
    } else {
        // Nothing short of leaving the bus brings these back.
        onHardwareDeviceFailure(STATUS_DEVICE_DATA_ERROR);
        mKernelDevice->m_cWorkThread.post(WORK_CALL_REPLUG);
    }
}

// Frames decoded where the ring will hold them need no copy. Those that would cross its end, and those of a format that
// the ring does not have, go through the buffer.
std::span<int32_t> ZkDevice::inputSpace(AudioSM& captureRing, uint32_t samples) {
    const RingGeometry layout = captureRing.geometry();
    const std::span<int32_t> inRing = captureRing.spaceAhead(layout);
    if (layout.channels() == mInputFormat.channels && inRing.size() >= samples) {
        return inRing;
    }
    return {mpDMAAudioInBuffer.get(), kInputBufferSamples};
}

void ZkDevice::deliverInput(AudioSM& captureRing, int32_t* samples, uint32_t frames) {
    const uint32_t channels = mInputFormat.channels;
    if (mInputPostProcessor.enabled) {
        mInputPostProcessor.channelCount.store(channels, std::memory_order_relaxed);
        mInputPostProcessor.block = samples;
        mInputPostProcessor.frameCount = frames;
        mInputPostProcessor.apply();
    }
    runPhonoFilters(samples, frames * channels);
    mLevelMeters.gatherInput(samples, frames, channels);
    captureRing.writeFrames(samples == mpDMAAudioInBuffer.get() ? samples : nullptr, frames, 0);
}

void ZkDevice::runPhonoFilters(int32_t* samples, uint32_t count) {
    const UsageGate::Use filters(mPhonoGate);
    if (!filters) {
        return;
    }
    for (size_t pair = 0; pair < mPhonoFilters.size(); ++pair) {
        PhonoFilter& filter = mPhonoFilters[pair];
        if (filter.run != nullptr) {
            filter.job.source = filter.job.destination = samples + 2 * pair;
            filter.job.count = count;
            filter.run(&filter.job);
        }
    }
}
