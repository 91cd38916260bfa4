// The bulk pipes' share of the real-time pass: it decodes the blocks that have arrived, and writes playback and MIDI
// into the blocks that the device has yet to take.
#include <algorithm>

#include "usbdriver/coders/fpu_state.h"
#include "usbdriver/engine/zk_device.h"

namespace {

// So many blocks are coded at a time: enough to spread the cost of a call, and their samples stay in the cache.
constexpr uint32_t kBlocksPerInputGroup = 8;
constexpr uint32_t kBlocksPerOutputGroup = 32;

// Playback is due this far beyond the captured frames: they are one pass old, the next pass comes one pass later, and
// the device buffers a little.
constexpr uint32_t kPlaybackDueMs = 6;

// On several processors a pass may come so many bus frames after its request completed.
constexpr uint32_t kLatePassBusFrames = 1;

// A MIDI byte is placed at least this far ahead of the device, for the blocks up to the next pass and beyond, and
// further still while bytes are waiting.
constexpr uint32_t kMidiLeadMs = 2;
constexpr uint32_t kMidiWindowMs = 4;
constexpr uint32_t kMidiBurstWindowMs = 8;

}  // namespace

uint32_t ZkDevice::rtsProcessBulkIn(AudioSM& captureRing) {
    FpuBracket fpu;
    uint32_t delivered = 0;
    while (BulkRequestContext* request = mBulkIn.oldestArmed()) {
        const uint32_t first = request->processedBlocks();
        const uint32_t iProcessBlockUntil = request->arrivedBlocks();
        if (iProcessBlockUntil - first == BULK_AUDIO_PACKETS) {
            DbgPrint(
                "*************** rtsProcessBulkIn iProcessBlockUntil == BULK_AUDIO_PACKETS && "
                "pAudioBulkIRP->mProcessedBlockA == 0\n");
        }
        for (uint32_t block = first; block < iProcessBlockUntil; block += kBlocksPerInputGroup) {
            fpu.open();
            decodeBlocks(captureRing,
                         {&request->block(block), std::min(kBlocksPerInputGroup, iProcessBlockUntil - block)});
        }
        request->setProcessed(iProcessBlockUntil);
        delivered += iProcessBlockUntil - first;
        if (iProcessBlockUntil < BULK_AUDIO_PACKETS) {
            return delivered;
        }
    }
    DbgPrint("ZkDevice::rtsProcessBulkIn() pAudioBulkIRP is NULL\n");
    return delivered;
}

void ZkDevice::decodeBlocks(AudioSM& captureRing, std::span<const BulkBlock> blocks) {
    // No decoder makes more than a sample of a byte.
    int32_t* const space =
        inputSpace(captureRing, static_cast<uint32_t>(blocks.size() * sizeof(BulkBlock::samples))).data();
    int32_t* samples = space;
    for (const BulkBlock& block : blocks) {
        const DmaCoderJob job{&block, samples};
        samples += mBulkDecoder(&job);
    }
    deliverInput(captureRing, space, blocks.size() * mRtsBulkInFramesPerBlock);
}

uint32_t ZkDevice::rtsProcessBulkOut(const AudioSM& captureRing) {
    rtsProcessBulkOutMIDI();

    FpuBracket fpu;
    uint32_t filled = 0;
    while (BulkRequestContext* request = mBulkOut.oldestArmed()) {
        // A request that the device has taken is gone through all the same: the clients' playback must move on with it.
        const uint32_t first = request->processedBlocks();
        const uint32_t iProcessBlockUntil =
            request->isDone() ? BULK_AUDIO_PACKETS : std::min(first + fillableBlocks(captureRing), BULK_AUDIO_PACKETS);
        if (iProcessBlockUntil - first == BULK_AUDIO_PACKETS) {
            DbgPrint(
                "*************** rtsProcessBulkOut: iProcessBlockUntil == BULK_AUDIO_PACKETS && "
                "pAudioBulkIRP->mProcessedBlockA == 0\n");
        }
        for (uint32_t block = first; block < iProcessBlockUntil; block += kBlocksPerOutputGroup) {
            fpu.open();
            encodeBlocks({&request->block(block), std::min(kBlocksPerOutputGroup, iProcessBlockUntil - block)});
        }
        request->setProcessed(iProcessBlockUntil);
        filled += iProcessBlockUntil - first;
        if (iProcessBlockUntil < BULK_AUDIO_PACKETS) {
            return filled;
        }
    }
    DbgPrint("ZkDevice::rtsProcessBulkOut() pAudioBulkIRP is NULL\n");
    return filled;
}

// Blocks wait until every client has written them. Those that are due wait only until one has, or a client that stalls
// would silence the others. While a client waits to join, no block is filled before it is due.
//
// A block is due no sooner than the slowest client to answer can have written it. A client writes its period the
// stream's latency ahead of the capture that completed it, and it answers after the pass that told it; by the next
// pass the capture has gained a request's worth, and a bus frame more when that pass comes late. In the fastest mode
// that leaves less than the device's usual lead, and a block due any earlier would go out without that client's part
// whenever others write further ahead.
uint32_t ZkDevice::fillableBlocks(const AudioSM& captureRing) const {
    const PlaybackSupply supply = framesAvailable(mOutputFrameTotal);
    const uint32_t rate = mStreamState.format.rate;
    const uint32_t passMs = std::max(mMsPerRequest.load(), pacingStream().pool.longestPendingRequest());
    const uint32_t captureGainedSinceAnswer =
        mStreamState.BufferSize + rate * (passMs + kLatePassBusFrames) / kBusFramesPerSecond;
    const uint32_t dueLead =
        std::min(rate * kPlaybackDueMs / kBusFramesPerSecond,
                 mStreamState.latencySum - std::min(mStreamState.latencySum, captureGainedSinceAnswer));
    const auto due = static_cast<int32_t>(captureRing.mFramesWritten + dueLead - mOutputFrameTotal);
    const int32_t written = mAttachPending ? std::min(supply.frames, due) : supply.frames;
    const int32_t frames = std::max({written, std::min(due, supply.mostFrames), 0});
    return frames / mRtsBulkOutFramesPerBlock;
}

void ZkDevice::encodeBlocks(std::span<BulkBlock> blocks) {
    const DmaCoder encoder = mBulkEncoder;
    const int32_t* samples = takePlayback(blocks.size() * mRtsBulkOutFramesPerBlock, Mixing::Always);
    for (BulkBlock& block : blocks) {
        const DmaCoderJob job{samples, &block, &mEncoderCarry};
        encoder(&job);
        samples += mRtsBulkOutFramesPerBlock * mOutputFormat.channels;
    }
}

// The device tells where it is only by completing a request, so its place is reckoned from the time since then.
void ZkDevice::rtsProcessBulkOutMIDI() {
    const BulkCompletion last = mLastBulkOutCompletion;
    if (last.sequence == 0) {
        return;
    }
    const int32_t framesSince = busFramesBetween(last.frame, mRtsCurrentFrame);
    if (framesSince < 0) {
        DbgPrint("rtsProcessBulkOutMIDI iUSBFramesAhead < 0 (%d)\n", framesSince);
    }
    const auto blocksIn = [this](uint64_t ms) {
        return mStreamState.format.rate / mRtsBulkOutFramesPerBlock * ms / kBusFramesPerSecond;
    };
    const uint64_t passedBlocks = blocksIn(std::max(framesSince, 0) + kMidiLeadMs);

    MidiWindow window{.first = static_cast<uint32_t>(passedBlocks % BULK_AUDIO_PACKETS)};
    window.end = window.first + blocksIn(kMidiWindowMs);
    window.burstEnd = window.first + blocksIn(kMidiBurstWindowMs);
    // The window goes on into the next request as far as it reaches, in a burst the further way, and also past a
    // request that has had all its blocks already: otherwise the first blocks of the next one would pass without MIDI,
    // and the output would fall behind its pattern.
    const auto beyondRequest = [](uint32_t block) {
        return block > BULK_AUDIO_PACKETS ? block - BULK_AUDIO_PACKETS : 0;
    };
    for (uint32_t sequence = last.sequence + 1 + passedBlocks / BULK_AUDIO_PACKETS;; ++sequence) {
        if (BulkRequestContext* request = mBulkOut.findTakingMidi(sequence)) {
            placeMidiBytes(*request, window);
        }
        if ((window.inBurst ? window.burstEnd : window.end) <= BULK_AUDIO_PACKETS) {
            return;
        }
        window = {0, beyondRequest(window.end), beyondRequest(window.burstEnd), window.inBurst};
    }
}

void ZkDevice::placeMidiBytes(BulkRequestContext& request, MidiWindow& window) {
    uint32_t block = std::max(request.midiBlock(), window.first);
    for (; block < std::min(window.inBurst ? window.burstEnd : window.end, BULK_AUDIO_PACKETS); ++block) {
        if (mMidiPort.nextBulkSlot()) {
            const std::optional<uint8_t> byte = mMidiPort.nextBulkMidiByte();
            request.block(block).midiByte = byte.value_or(kNoMidiByte);
            window.inBurst = byte.has_value();
        }
    }
    request.setMidiBlock(block);
}
