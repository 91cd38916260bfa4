// The output half of the real-time pass: mixes the clients' playback and writes it into the isochronous requests.

#include <algorithm>

#include "shared/playback_timing.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/engine/zk_device_file.h"

namespace {

// A pass works no further ahead than this when it need not, so that it stays short.
constexpr uint32_t kMostEarlySteps = 20;

// Leaves the clipped sum of the ready clients in the buffer, or only the primary file's playback when there is one.
void mixClientOutputs(const ClientList::Walk& clients, int32_t* buffer, uint32_t position, uint32_t frames,
                      uint32_t channels, const ZkDeviceFile* primaryFile) {
    const auto isHeard = [primaryFile](const ZkDeviceFile* file) {
        return file->m_bIsFileReady && (primaryFile == nullptr || file == primaryFile);
    };
    // A sum of one is clipped as it is taken, which spares the samples a second walk.
    ZkDeviceFile* const* const first = std::find_if(clients.begin(), clients.end(), isHeard);
    if (first != clients.end() && std::none_of(first + 1, clients.end(), isHeard)) {
        (*first)->pullOutput(buffer, position, frames, saturateAndLeftJustifySamples);
        return;
    }
    bool bufferIsEmpty = true;
    for (ZkDeviceFile* file : clients) {
        if (isHeard(file)) {
            file->pullOutput(buffer, position, frames, bufferIsEmpty ? copySamples : addSamples);
            bufferIsEmpty = false;
        }
    }
    if (bufferIsEmpty) {
        std::fill_n(buffer, frames * channels, 0);
    } else {
        saturateAndLeftJustify(buffer, frames * channels);
    }
}

}  // namespace

ZkDevice::PlaybackSupply ZkDevice::framesAvailable(uint32_t position) const {
    PlaybackSupply supply;
    for (ZkDeviceFile* file : ClientList::Walk(mAttachedFiles)) {
        const std::optional<int32_t> frames = file->m_bIsFileReady ? file->availableOutput(position) : std::nullopt;
        if (frames) {
            supply.frames = supply.readyClients == 0 ? *frames : std::min(supply.frames, *frames);
            supply.mostFrames = std::max(supply.mostFrames, *frames);
            ++supply.readyClients;
        }
    }
    return supply;
}

const int32_t* ZkDevice::takePlayback(uint32_t frames, Mixing mixing) {
    int32_t* const samples = mMixBuffer.get();
    const ClientList::Walk clients(mAttachedFiles);
    if (mixing == Mixing::Always || clients.size() > 1) {
        mixClientOutputs(clients, samples, mOutputFrameTotal, frames, mOutputFormat.channels, mPrimaryOutputFile);
    } else if (!clients.empty() && clients[0]->m_bIsFileReady) {
        clients[0]->pullOutput(samples, mOutputFrameTotal, frames, leftJustifySamples);
    } else {
        DbgPrint("!pcFile || !pcFile->m_bIsFileReady\n");
        std::fill_n(samples, frames * mOutputFormat.channels, 0);
    }
    mLevelMeters.gatherOutput(samples, frames, mOutputFormat.channels);
    mOutputFrameTotal += frames;
    return samples;
}

// A request starts as silence, so what is left out here needs no clearing.
void ZkDevice::renderOutputFrames(uint8_t* destination, uint32_t frames, const PlaybackSupply& supply) {
    const IsoConverter encoder = mIsocEncoder;
    if (encoder == nullptr || supply.readyClients == 0) {
        mOutputFrameTotal += frames;
        return;
    }
    while (frames != 0) {
        const uint32_t chunk = std::min(frames, mOutputFormat.framesPerChunk);
        const int32_t* samples = takePlayback(chunk, Mixing::OnlyForSeveralClients);
        const IsoConvJob job{destination, samples, chunk * mOutputFormat.channels};
        encoder(&job);
        destination += chunk * mOutputFormat.frameBytes;
        frames -= chunk;
    }
}

// Within the margin a packet is filled with whatever the clients have; beyond it, only while all of them have enough
// and none waits to join.
uint32_t ZkDevice::rtsProcessIsocOut() {
    // After a client with a shorter period has joined, the thread is still paced by the long requests in flight.
    const int32_t margin =
        framesAheadMargin(std::max(mMsPerRequest.load(), pacingStream().pool.longestPendingRequest()));

    PlaybackSupply supply = framesAvailable(mOutputFrameTotal);
    uint32_t steps = 0;
    while (ZkIsocRB* block = mIsocOut.pool.oldestUnfinished()) {
        for (; !block->isCursorAtEnd(); block->advanceCursor(), ++steps) {
            const std::span<uint8_t> bytes = block->bytesAtCursor();
            const int32_t frames = outputFramesIn(bytes.size(), "ZkDevice::rtsProcessIsocOut numSamples is 0\n");
            const bool isDue = busFramesBetween(mRtsCurrentFrame, block->cursorFrame()) < margin;
            if (!isDue && (steps >= kMostEarlySteps || supply.frames < frames || mAttachPending)) {
                return steps;
            }
            renderOutputFrames(bytes.data(), frames, supply);
            supply.frames = std::max(supply.frames, frames) - frames;
        }
        block->finishProcessing();
    }
    return steps;
}

uint32_t ZkDevice::rtsProcessIsocOutDirect(ZkIsocRB& block) {
    const uint32_t frames =
        outputFramesIn(block.transferBytes(), "ZkDevice::rtsProcessIsocOutDirect numAudioFramesProcessed is 0\n");
    renderOutputFrames(block.getBuffer(), frames, framesAvailable(mOutputFrameTotal));
    return frames;
}

uint32_t ZkDevice::outputFramesIn(uint32_t bytes, const char* messageWithoutFormat) const {
    if (mOutputFormat.frameBytes == 0) {
        DbgPrint("%s", messageWithoutFormat);
        return 0;
    }
    return bytes / mOutputFormat.frameBytes;
}
