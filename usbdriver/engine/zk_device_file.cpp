#include "usbdriver/engine/zk_device_file.h"

#include <algorithm>
#include <array>
#include <bit>

#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/ke_file.h"
#include "usbdriver/kernel/locked_pages.h"

namespace {

// Going through the callback makes silence overwrite where the mixer copies, and change nothing where it adds.
void pullSilence(int32_t* destination, uint32_t samples, SampleCallback callback) {
    static constexpr std::array<int32_t, 256> kSilence{};
    for (uint32_t done = 0; done < samples; done += kSilence.size()) {
        callback(destination + done, kSilence.data(), std::min<uint32_t>(samples - done, kSilence.size()));
    }
}

}  // namespace

ZkDeviceFile::~ZkDeviceFile() {
    if (mKeFile != nullptr) {
        mKeFile->registerAPC_Notify(nullptr);
    }
    detach();
}

NTSTATUS ZkDeviceFile::attach(const AttachFileRecord& record, KPROCESSOR_MODE accessMode) {
    if (record.enable == 0) {
        detach();
        return STATUS_SUCCESS;
    }
    if (record.enable != 1 || record.address == 0 || record.address % alignof(ClientSM) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    return attachBlock(std::bit_cast<void*>(record.address), accessMode);
}

NTSTATUS ZkDeviceFile::attachBlock(void* block, KPROCESSOR_MODE accessMode) {
    // Tried first, so that a bad address does not cost the client the attachment that it has.
    if (!lockPages(block, sizeof(ClientSM), accessMode)) {
        return STATUS_INVALID_USER_BUFFER;
    }
    detach();
    if (mBlock.map(block, sizeof(ClientSM), accessMode) == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    initSharedMemory();
    const NTSTATUS status = mDevice.attachFile(this);
    if (!NT_SUCCESS(status)) {
        mBlock.unmap();
    }
    return status;
}

void ZkDeviceFile::detach() {
    mDevice.detachFile(this);
    releaseSharedMemory();
    m_bIsFileReady = false;
}

void ZkDeviceFile::initSharedMemory() {
    const StreamFormat& format = mDevice.mStreamState.format;
    mPlaybackLayout = RingGeometry(format.outChannels);

    const MappingUse<ClientSM> block(mBlock);
    if (!block) {
        return;
    }
    block->rtsFramePosIn = ClientSM::kNotAttached;
    block->playbackRing.initAudioSM(format.outChannels, format.rate);
    // The client writes ahead of its count, and the gap that this leaves at the start is played too.
    block->playbackRing.clearRing();
}

void ZkDeviceFile::releaseSharedMemory() {
    if (mKeFile != nullptr) {
        mKeFile->registerAPC_BS(nullptr);
    }
    mBlock.unmap();
}

std::optional<uint32_t> ZkDeviceFile::periodOnceReady() {
    const MappingUse<ClientSM> block(mBlock);
    if (!block || block->mClientReady == 0) {
        return std::nullopt;
    }
    return block->mTriggerFrames.load();
}

bool ZkDeviceFile::rtsAttach(uint32_t position) {
    const MappingUse<ClientSM> block(mBlock);
    if (!block || block->mClientReady == 0) {
        return false;
    }
    DbgPrint("ZkDeviceFile::rtsAttach rtsFramePosIn:%d mTriggerFrames:%d", position, block->mTriggerFrames.load());
    block->playbackRing.mFramesWritten = position;
    block->rtsFramePosIn = static_cast<int32_t>(position);
    return true;
}

void ZkDeviceFile::rtsCheckTrigger(const AudioSM& captureRing, uint32_t& smallestBuffer) {
    const MappingUse<ClientSM> block(mBlock);
    if (!block) {
        return;
    }
    const uint32_t period = block->mTriggerFrames;
    smallestBuffer = std::min(smallestBuffer, period);
    if (captureRing.availableFrames(block->rtsFramePosIn) < static_cast<int32_t>(period)) {
        return;
    }
    if (block->mTriggerTime == 0) {
        block->mTriggerTime = KeQueryPerformanceCounter(nullptr).QuadPart;
    }
    if (mKeFile != nullptr) {
        mKeFile->triggerAPC_BS();
    }
}

void ZkDeviceFile::lowerToPeriod(uint32_t& smallestBuffer) {
    const MappingUse<ClientSM> block(mBlock);
    if (block) {
        smallestBuffer = std::min(smallestBuffer, block->mTriggerFrames.load());
    }
}

std::optional<int32_t> ZkDeviceFile::availableOutput(uint32_t position) {
    const MappingUse<ClientSM> block(mBlock);
    if (!block) {
        return std::nullopt;
    }
    return block->playbackRing.availableFrames(position);
}

void ZkDeviceFile::pullOutput(int32_t* destination, uint32_t position, uint32_t frames, SampleCallback callback) {
    const uint32_t channels = mPlaybackLayout.channels();
    const PulledFrames pulled = takeWrittenFrames(destination, position, frames, callback);
    pullSilence(destination + pulled.end() * channels, (frames - pulled.end()) * channels, callback);
}

// A client writes its playback a latency ahead of the capture, and with many channels the ring may hold little more
// than that. Frames that lie more than a ring behind what it has written have had their place taken by later ones,
// which must be neither played early nor wiped: those frames are heard as silence.
ZkDeviceFile::PulledFrames ZkDeviceFile::takeWrittenFrames(int32_t* destination, uint32_t position, uint32_t frames,
                                                           SampleCallback callback) {
    const MappingUse<ClientSM> block(mBlock);
    if (!block) {
        return {};
    }
    AudioSM& ring = block->playbackRing;
    const int64_t available = std::max(ring.availableFrames(position), 0);
    const int64_t overwritten = std::max<int64_t>(available - mPlaybackLayout.maxFrames(), 0);
    PulledFrames pulled;
    pulled.silent = static_cast<uint32_t>(std::min<int64_t>(overwritten, frames));
    pulled.written = static_cast<uint32_t>(std::min<int64_t>(available - pulled.silent, frames - pulled.silent));
    pullSilence(destination, pulled.silent * mPlaybackLayout.channels(), callback);

    const uint32_t first = position + pulled.silent;
    uint32_t cursor = first;
    int64_t time = 0;
    ring.readFrames(mPlaybackLayout, cursor, destination + pulled.silent * mPlaybackLayout.channels(), pulled.written,
                    time, callback);
    // A client that was overrun advances its count without writing, which must not bring these frames back.
    ring.clearFrames(mPlaybackLayout, first, pulled.written);
    return pulled;
}
