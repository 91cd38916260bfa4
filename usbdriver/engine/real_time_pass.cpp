// The frame of the real-time pass: the service function of each mode, and the steps that all of them share.

#include <algorithm>

#include "shared/performance_modes.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/engine/zk_device_file.h"
#include "usbdriver/kernel/zk_driver_sm.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// A client that is ready and has been kept from joining for this long never will be. A join that waits for the output
// to come back within the client's latency takes some tens of milliseconds.
constexpr int32_t kMostJoinWaitMs = 500;

}  // namespace

// The first requests are as short as the clients that start the stream want them. Longer ones would pace the pass more
// slowly than their periods, and it would fill the output so far ahead of their capture that the start of their
// playback came too late for it.
void ZkDevice::resetRealTimePass() {
    uint32_t smallest = kLargestClientBuffer;
    for (ZkDeviceFile* file : ClientList::Walk(mAttachedFiles)) {
        file->lowerToPeriod(smallest);
    }
    mSmallestBufferFrames = smallest;
    mMsPerRequest = requestMsFor(smallest, mStreamState.format.rate);
    mRtsLastServicedFrame = std::nullopt;
    mJoinRefusedSince = std::nullopt;
    mOutputFrameTotal = 0;
    mBulkInputStartFrame.reset();
}

void ZkDevice::rtsServiceIsocInIsocOut(ZkDevice& device) {
    if (AudioSM* captureRing = device.rtsPrepareService(false)) {
        device.rtsProcessIsocOut();
        if (device.rtsProcessIsocIn(*captureRing).busFrames != 0) {
            device.updateSmallestBufferSize(*captureRing);
        }
    }
}

void ZkDevice::rtsServiceIsocIn(ZkDevice& device) {
    if (AudioSM* captureRing = device.rtsPrepareService(false)) {
        if (const uint32_t frames = device.rtsProcessIsocIn(*captureRing).frames) {
            DbgPrint("iProcessedFrames:%d \n", frames);
            device.updateSmallestBufferSize(*captureRing);
        }
    }
}

void ZkDevice::rtsServiceIsocInBulkOut(ZkDevice& device) {
    if (AudioSM* captureRing = device.rtsPrepareService(false)) {
        const uint32_t output = device.rtsProcessBulkOut(*captureRing);
        if (device.rtsProcessIsocIn(*captureRing).busFrames + output != 0) {
            device.updateSmallestBufferSize(*captureRing);
        }
    }
}

void ZkDevice::rtsServiceIsocOutBulkIn(ZkDevice& device) {
    if (AudioSM* captureRing = device.rtsPrepareService(false)) {
        const uint32_t output = device.rtsProcessIsocOut();
        if (device.rtsProcessBulkIn(*captureRing) + output != 0) {
            device.updateSmallestBufferSize(*captureRing);
        }
    }
}

// Forced, since blocks arrive at any time and not by the bus frame.
void ZkDevice::rtsServiceBulkOutBulkIn(ZkDevice& device) {
    AudioSM* captureRing = device.rtsPrepareService(true);
    if (captureRing == nullptr) {
        DbgPrint("rtsServiceBulkOutBulkIn - self->rtsPrepareService(&pAudioSMIn) failed\n");
        return;
    }
    const uint32_t output = device.rtsProcessBulkOut(*captureRing);
    if (device.rtsProcessBulkIn(*captureRing) + output != 0) {
        device.updateSmallestBufferSize(*captureRing);
    }
}

// Forced, since two requests may complete within one bus frame and each needs its successor filled.
void ZkDevice::rtsServiceIsocOutPure(ZkIsocRB& block) {
    if (AudioSM* captureRing = rtsPrepareService(true)) {
        if (const uint32_t frames = rtsProcessIsocOutDirect(block)) {
            // Clients are paced by the capture ring, so it moves on even without an input.
            captureRing->writeFrames(nullptr, frames, 0);
            updateSmallestBufferSize(*captureRing);
        }
    }
}

AudioSM* ZkDevice::rtsPrepareService(bool force) {
    if (!isStreaming()) {
        DbgPrint("ZkDevice::rtsPrepareService streaming not started or suspended\n");
        return nullptr;
    }
    if (mbDeviceHardwareFailure) {
        DbgPrint("ZkDevice::rtsPrepareService mbDeviceHardwareFailure\n");
        mThreadBank.setRtsFunc(nullptr);
        return nullptr;
    }
    const std::optional<uint32_t> currentFrame = mKernelDevice->getCurrentFrameNumber();
    if (!currentFrame) {
        DbgPrint("ZkDevice::rtsPrepareService mRtsCurrentFrame is -1\n");
        return nullptr;
    }
    mRtsCurrentFrame = *currentFrame;
    if (mRtsCurrentFrame == mRtsLastServicedFrame && !force) {
        return nullptr;
    }
    mRtsLastServicedFrame = mRtsCurrentFrame;

    AudioSM& captureRing = mDriverSM->captureRing();
    return rtsAttachWaitingFiles(captureRing) ? &captureRing : nullptr;
}

// Each client joins by the lead at which it writes its playback. The system's sound writes further ahead than a host in
// the fastest mode, and so does a host whose period is longer than the mode's, such as one that started before the mode
// changed: judged by the stream's latency, either would wait for ever, or until another client shortened the requests.
bool ZkDevice::rtsAttachWaitingFiles(const AudioSM& captureRing) {
    if (!mAttachPending.exchange(false)) {
        return true;
    }
    bool readyClientWaits = false;
    for (ZkDeviceFile* file : ClientList::Walk(mAttachedFiles)) {
        if (file->m_bIsFileReady) {
            continue;
        }
        const std::optional<uint32_t> period = file->periodOnceReady();
        const uint32_t lead = period ? file->mOwnPlaybackLead.value_or(leadForPeriod(*period)) : 0;
        if (period && clientMayJoin(captureRing, lead) && file->rtsAttach(captureRing.mFramesWritten)) {
            DbgPrint("Found File to attach\n");
            file->m_bIsFileReady = true;
        } else {
            readyClientWaits = readyClientWaits || period.has_value();
            mAttachPending = true;
        }
    }
    return !hasWaitedTooLongToJoin(readyClientWaits);
}

// The ASIO driver writes a period that is not the mode's own at the lead that the mode gives a buffer of that size, and
// never at less than the stream's latency. A period that no mode has is the client's mistake, and counts as the mode's.
uint32_t ZkDevice::leadForPeriod(uint32_t period) const {
    if (period == 0 || period == mStreamState.BufferSize || period > kLargestClientBuffer) {
        return mStreamState.latencySum;
    }
    StreamState planned = mStreamState;
    computeStreamBuffersForPeriod(planned, mDeviceSpecific, period);
    return std::max(planned.latencySum, mStreamState.latencySum);
}

// A client's playback is heard its latency after the capture at which it joins, so it joins only where the output is
// no further ahead of the capture than it will be from then on.
//
// A device whose output starts with its first requests has played for a while before its input reaches the first pass,
// which the capture then gains in one go. A client that joins a running stream makes the requests short enough for its
// period, but those already in flight still pace the pass, which fills the output further ahead of the capture while
// they last. And the clients that play already may write further ahead than the latency of the one that joins, as the
// system's sound or a host in a slower mode does: the output has been filled as far as they reach, where the first
// frames of the new client belong. While a client waits, the output is filled only as far as it is due, so that it
// comes back within the latency of the one that joins.
bool ZkDevice::clientMayJoin(const AudioSM& captureRing, uint32_t playbackLead) const {
    const IsocStream& pacing = pacingStream();
    const bool hasOutput = m_pcOutPipe != nullptr || mBulkOutPipe != nullptr;
    const auto outputLead = static_cast<int32_t>(mOutputFrameTotal - captureRing.mFramesWritten);
    return captureRing.mFramesWritten != 0 && pacing.pool.longestPendingRequest() <= mMsPerRequest &&
           (!hasOutput || outputLead <= static_cast<int32_t>(playbackLead));
}

// A bulk stream is woken by its empty keep-alive requests, an isochronous output without an input by its feedback.
const ZkDevice::IsocStream& ZkDevice::pacingStream() const {
    if (m_pcInPipeIsoc != nullptr) {
        return mIsocIn;
    }
    return m_pcOutPipe != nullptr ? mFeedback : mKeepAlive;
}

// The output may lie so far ahead of the capture that it never comes back within a client's latency: a bulk input that
// the device did not send for a while has lost those frames, while the output went on. The client would wait for ever
// after a start that succeeded. The stream is broken then, and its recovery starts every client afresh. A client that
// has not said that it is ready keeps nobody waiting, so only the time since one has counts.
bool ZkDevice::hasWaitedTooLongToJoin(bool readyClientWaits) {
    if (!readyClientWaits) {
        mJoinRefusedSince = std::nullopt;
        return false;
    }
    if (!mJoinRefusedSince) {
        mJoinRefusedSince = mRtsCurrentFrame;
    }
    if (busFramesBetween(*mJoinRefusedSince, mRtsCurrentFrame) <= kMostJoinWaitMs) {
        return false;
    }
    DbgPrint("ZkDevice::rtsAttachWaitingFiles a client has waited %d ms to join\n", kMostJoinWaitMs);
    mKernelDevice->irqlOnStreamBroken();
    return true;
}

// The thread wakes once for each request, so the requests last no longer than the shortest period, and a bulk stream's
// two milliseconds at most. A client's playback goes out with the pass after the one that woke it, and a bulk device
// takes its blocks only just before it plays them. On several processors a pass may come a bus frame late while
// completions keep its processor busy, and the window of the shortest periods leaves room for that only when the pass
// comes in each period.
uint32_t ZkDevice::requestMsFor(uint32_t smallestBufferFrames, uint32_t rate) const {
    const uint32_t ms = msPerRequestFor(smallestBufferFrames, rate);
    return mBulkOutPipe != nullptr ? std::min(ms, kBulkMsPerRequest) : ms;
}

// A stream starts with the longest requests, which suit the largest client buffer only up to 96 kHz. So a client of
// that size still needs shorter ones at a higher rate, or its periods would wait for the pass after the one that
// completed them.
void ZkDevice::updateSmallestBufferSize(const AudioSM& captureRing) {
    const uint32_t smallest = mKernelDevice->serviceClients(captureRing);
    const uint32_t rate = captureRing.nFrequency != 0 ? captureRing.nFrequency.load() : kDefaultStreamFormat.rate;
    const uint32_t ms = requestMsFor(smallest, rate);
    if (smallest == mSmallestBufferFrames && ms == mMsPerRequest) {
        return;
    }
    mSmallestBufferFrames = smallest;
    mMsPerRequest = ms;
    DbgPrint("SMALLEST BUFFERSIZZE CHANGED TO :%d MS:%d\n", smallest, ms);
}
