// Keeps requests in flight on the isochronous pipes: where on the bus each one goes, and what its completion sets off.

#include <algorithm>

#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

using Stream = KernelThreadBank::Stream;

// Feedback that comes every 2^(4-1) microframes, that is once a millisecond, has the high-speed form.
constexpr uint8_t kHighSpeedFeedbackInterval = 4;

// So many bad feedback packets before the first lock show that output and input did not start in step.
constexpr uint32_t kMostFeedbackErrorsAtStart = 20;
constexpr uint32_t kMostFeedbackErrors = 40;

// No pool reaches this far ahead of the bus, unless its requests keep coming back before their time.
constexpr int32_t kMostFramesAhead = 256;

// A class device's feedback value is new only once in 2^bRefresh frames, so its endpoint is polled no more often, and
// each poll is a request of its own. Polls are at most 32 frames apart, and those in flight reach no further ahead of
// the bus than 64 frames: well within the stack's reach, and yet a poll or more for the thread to be late by.
constexpr uint32_t kLongestFeedbackRefreshShift = 5;
constexpr uint32_t kFeedbackLeadFrames = 64;
constexpr uint32_t kFewestFeedbackRequests = 2;

// Logs it when the bus has already reached the frame at which a stream's next request should start.
bool isLate(const char* logFormat, uint32_t currentFrame, uint32_t nextFrame) {
    const int32_t behind = busFramesBetween(nextFrame, currentFrame);
    if (behind < 0) {
        return false;
    }
    DbgPrint(logFormat, currentFrame, behind, nextFrame, behind + 2);
    return true;
}

}  // namespace

ZkIsocRB* ZkDevice::IsocStream::takeBlock(uint32_t ms) {
    return pool.takeFree({.sequence = sequence++, .startFrame = nextFrame, .ms = ms});
}

bool ZkDevice::allocIsocRequests(CCHAR irpStackSize) {
    return std::ranges::all_of(isocStreams(),
                               [&](IsocStream* stream) { return stream->pool.allocateAll(mHighSpeed, irpStackSize); });
}

void ZkDevice::resetIsocStreams() {
    for (IsocStream* stream : isocStreams()) {
        stream->pool.resetAll();
        stream->sequence = 1;
    }
    mInputErrorCount = 0;
    mFeedbackErrorCount = 0;
    mStartPhase = true;
    mRestartRequested = false;
}

bool ZkDevice::primeIsocRequests(bool outputOnly) {
    if (m_pcInPipeIsoc == nullptr && m_pcOutPipe == nullptr) {
        return true;
    }
    const std::optional<uint32_t> currentFrame = mKernelDevice->getCurrentFrameNumber();
    if (!currentFrame) {
        return false;
    }
    mIsocIn.nextFrame = mIsocOut.nextFrame = mFeedback.nextFrame = *currentFrame + kStartLeadFrames;
    m_bStreamingStarted = true;
    countPlaybackFromInputStart();

    primeStream(feedbackRequestsInFlight(), &ZkDevice::requestIOFeedback);
    if (m_pcInPipeIsoc != nullptr) {
        primeStream(mIsocIn.pool.requestsInFlight(), &ZkDevice::requestIsocIn);
    }
    if (outputOnly) {
        // From its first request on, this stream drives itself.
        mRealTimeGate.open();
        supplyOutputRequests(mIsocOut.pool.requestsInFlight());
    } else if (m_pcOutPipe != nullptr) {
        primeStream(mIsocOut.pool.requestsInFlight(), &ZkDevice::requestIsocOut);
    }
    return true;
}

// A device with bulk input captures from its first input request on, while the output starts some frames later. Were
// the playback counted from its own first frame, each client's playback would come back that much later than the
// latency that the host was told. So the playback counts the frames that the capture has gained by then as gone by.
void ZkDevice::countPlaybackFromInputStart() {
    if (m_pcOutPipe == nullptr || !mBulkInputStartFrame) {
        return;
    }
    const int32_t frames = busFramesBetween(*mBulkInputStartFrame, mIsocOut.nextFrame);
    mOutputFrameTotal =
        static_cast<uint32_t>(uint64_t{mStreamState.format.rate} * std::max(frames, 0) / kBusFramesPerSecond);
}

void ZkDevice::primeStream(uint32_t requests, void (ZkDevice::*request)()) {
    for (uint32_t count = 0; count < requests; ++count) {
        (this->*request)();
    }
}

void ZkDevice::requestIsocIn() {
    if (!isStreaming()) {
        return;
    }
    if (m_pcInPipeIsoc == nullptr) {
        DbgPrint("requestIsocIn m_pcInPipeIsoc is NULL\n");
        return;
    }
    const uint32_t ms = mMsPerRequest;
    ZkIsocRB* block = mIsocIn.takeBlock(ms);
    if (block == nullptr) {
        DbgPrint("ZkDevice::requestIsocIn() no free-irp found\n");
        oweInputRequest();
        return;
    }
    mIsocIn.nextFrame += ms;
    if (mKernelDevice->submitIsocIn(*block, ms * packetsPerBusFrame(mHighSpeed), *m_pcInPipeIsoc)) {
        block->awaitProcessing();
    }
}

// A request that failed before its frames came keeps its block until the pass has been over them, so that its silence
// lands where it belongs, and its replacement then finds no block free. The replacement waits for the next wake at the
// same place on the bus: going on without it would leave a hole in the input and one request fewer for good. Only the
// input's own requests wake the thread, so when none is left whose completion is still to come, and none waits for
// this thread, nothing would wake it again, and the stream is broken.
void ZkDevice::oweInputRequest() {
    if (!mIsocIn.pool.anyAwaitingCompletion() && !mThreadBank.hasCountedRequests(Stream::IsocIn)) {
        mKernelDevice->irqlOnStreamBroken();
        return;
    }
    mThreadBank.countRequest(Stream::IsocIn);
}

// Always of the full length: the pass fills these requests in flight, so their length adds nothing to the latency.
void ZkDevice::requestIsocOut() {
    ZkIsocRB* block = takeOutputBlock(kMaxMsPerRequest, "requestIsocOut m_pcOutPipe is NULL\n",
                                      "ZkDevice::requestIsocOut() no free-irp found\n");
    if (block == nullptr && isStreaming() && m_pcOutPipe != nullptr) {
        // Like input, this has lost its block to a request that failed early. The input wakes the thread again.
        mThreadBank.countRequest(Stream::IsocOut);
    } else if (block != nullptr && mKernelDevice->submitIsocOut(*block, *m_pcOutPipe)) {
        block->awaitProcessing();
    }
}

void ZkDevice::requestIsocOut_Pure() {
    ZkIsocRB* block = takeOutputBlock(mMsPerRequest, "requestIsocOut_Pure m_pcOutPipe is NULL\n",
                                      "ZkDevice::requestIsocOut_Pure() no free-irp found\n");
    if (block != nullptr) {
        rtsServiceIsocOutPure(*block);
        mKernelDevice->submitIsocOut_Pure(*block, *m_pcOutPipe);
    }
}

// The stream's next request, with packets of silence in the sizes that the frame pattern or the class feedback gives.
ZkIsocRB* ZkDevice::takeOutputBlock(uint32_t ms, const char* logWithoutPipe, const char* logWithoutBlock) {
    if (!isStreaming()) {
        return nullptr;
    }
    if (m_pcOutPipe == nullptr) {
        DbgPrint("%s", logWithoutPipe);
        return nullptr;
    }
    ZkIsocRB* block = mIsocOut.takeBlock(ms);
    if (block == nullptr) {
        DbgPrint("%s", logWithoutBlock);
        return nullptr;
    }
    const uint32_t startFrame = mIsocOut.nextFrame;
    mIsocOut.nextFrame += ms;

    // An input packet may be longer than the output pipe can carry. The frames left over go with later packets.
    const uint32_t mostFrames = isocPacketCapacity(*m_pcOutPipe) / std::max(mOutputFormat.frameBytes, 1U);
    const uint32_t packetsPerFrame = packetsPerBusFrame(mHighSpeed);
    const bool followsClassFeedback = hasClassFeedback();
    const std::span lengths(mIsocOutPacketLengths.data(), ms * packetsPerFrame);
    for (uint32_t index = 0; index < lengths.size(); ++index) {
        const FramePattern::OutputPacket packet = mFramePattern.nextOutputPacket();
        const uint32_t frames = followsClassFeedback
                                    ? mClassFeedback.samplesInPacket(startFrame + index / packetsPerFrame,
                                                                     index % packetsPerFrame, mostFrames)
                                    : std::min(packet.samples, mostFrames);
        lengths[index] = frames * packet.frameBytes;
    }
    block->layOutOutput(lengths, *m_pcOutPipe);
    return block;
}

// Completions on two processors may ask at once, and passes must not overlap. Whoever comes first does the others' work
// as well, so nobody waits.
void ZkDevice::supplyOutputRequests(uint32_t count) {
    const UsageGate::Use pass(mRealTimeGate);
    if (!pass || mOwedOutputRequests.fetch_add(count) != 0) {
        return;
    }
    do {
        if (const std::optional<uint32_t> currentFrame = frameForResubmission(mIsocOut)) {
            // The clients' positions follow this stream's own frames, so output that has run dry loses no time.
            catchUpOutput(*currentFrame);
            requestIsocOut_Pure();
        }
    } while (--mOwedOutputRequests != 0);
}

// The maker's feedback comes in one packet for each millisecond, also at high speed. A class device's endpoint is
// polled as its interval says, in frames as far apart as its refresh.
void ZkDevice::requestIOFeedback() {
    if (mFeedbackPipe == nullptr || !isStreamingSoundly()) {
        return;
    }
    const uint32_t pollFrames = feedbackPollFrames();
    const uint32_t frames = pollFrames == 1 ? mMsPerRequest.load() : 1;
    ZkIsocRB* block = mFeedback.takeBlock(frames);
    if (block == nullptr) {
        DbgPrint("ZkDevice::requestIOFeedback() no free-irp found\n");
        return;
    }
    mFeedback.nextFrame += frames * pollFrames;
    const uint32_t packetsPerFrame =
        hasClassFeedback() ? isocPacketsPerBusFrame(mFeedbackPipe->bInterval, mHighSpeed) : 1;
    mKernelDevice->submitFeedbackIn(*block, frames * packetsPerFrame, *mFeedbackPipe);
}

uint32_t ZkDevice::feedbackPollFrames() const {
    return hasClassFeedback() ? 1U << std::min<uint32_t>(mFeedbackPipe->bRefresh, kLongestFeedbackRefreshShift) : 1;
}

uint32_t ZkDevice::feedbackRequestsInFlight() const {
    const uint32_t most = mFeedback.pool.requestsInFlight();
    const uint32_t pollFrames = feedbackPollFrames();
    return pollFrames == 1 ? most : std::clamp(kFeedbackLeadFrames / pollFrames, kFewestFeedbackRequests, most);
}

void ZkDevice::requestIOKeepAlive() {
    if (m_pcOutPipeKeepAlive == nullptr || !isStreamingSoundly()) {
        return;
    }
    const uint32_t ms = mMsPerRequest;
    ZkIsocRB* block = mKeepAlive.takeBlock(ms);
    if (block == nullptr) {
        DbgPrint("ZkDevice::requestIOKeepAlive() no free-irp found\n");
        return;
    }
    mKeepAlive.nextFrame += ms;
    mKernelDevice->submitKeepAlive(*block, ms * packetsPerBusFrame(mHighSpeed), *m_pcOutPipeKeepAlive);
}

void ZkDevice::onIsocInComplete() {
    if (isStreamingSoundly()) {
        mThreadBank.countRequest(Stream::IsocIn);
    }
}

void ZkDevice::onIsocOutComplete() {
    if (isStreamingSoundly()) {
        mThreadBank.countRequest(Stream::IsocOut);
        // An input request that failed early has woken the thread before its time, and no completion comes as the bus
        // passes its frames. Until the pass has been over them, the output's completions wake the thread instead, so
        // that the output is not left without its replacements.
        if (mIsocIn.pool.anyFailedAndUnprocessed()) {
            mThreadBank.wakeThread();
        }
    }
}

void ZkDevice::onIsocOutPureComplete() {
    supplyOutputRequests(1);
}

void ZkDevice::onKeepAliveComplete() {
    if (isStreamingSoundly()) {
        mThreadBank.countRequest(Stream::KeepAlive);
        mThreadBank.wakeThread();
    }
}

uint32_t ZkDevice::feedbackPacketBytes() const {
    constexpr uint32_t kMakersFeedbackBytes = 3;
    constexpr uint32_t kHighSpeedClassFeedbackBytes = 4;
    return hasClassFeedback() && mHighSpeed ? kHighSpeedClassFeedbackBytes : kMakersFeedbackBytes;
}

void ZkDevice::onFeedbackComplete(uint32_t startFrame, std::span<const uint32_t> values, uint32_t badPackets) {
    if (!isStreamingSoundly()) {
        return;
    }
    // A frame's polls count together, and one that the device left unanswered not at all.
    if (hasClassFeedback()) {
        const uint32_t packetsPerFrame = std::max(isocPacketsPerBusFrame(mFeedbackPipe->bInterval, mHighSpeed), 1U);
        for (uint32_t first = 0; first < values.size(); first += packetsPerFrame) {
            mClassFeedback.noteFrame(
                startFrame + first / packetsPerFrame,
                values.subspan(first).first(std::min<size_t>(packetsPerFrame, values.size() - first)));
        }
        mThreadBank.countRequest(Stream::Feedback);
        return;
    }
    mFeedbackErrorCount += badPackets;
    if (mFeedbackPipe->bInterval != kHighSpeedFeedbackInterval) {
        if (mFramePattern.applyFullSpeedFeedback(values)) {
            mFeedbackErrorCount = 0;
        }
    } else if (mFramePattern.applyHighSpeedFeedback(values)) {
        if (mStartPhase && mFeedbackErrorCount > kMostFeedbackErrorsAtStart) {
            DbgPrint("out of sync during start %d errors\n", mFeedbackErrorCount);
            requestRestart();
        }
        mStartPhase = false;
        mFeedbackErrorCount = 0;
    }

    if (mFeedbackErrorCount > kMostFeedbackErrors) {
        mKernelDevice->irqlOnStreamBroken();
    } else {
        mThreadBank.countRequest(Stream::Feedback);
    }
}

// The thread that built the request was held up between taking its frame and sending it, for longer than the stack
// looks back. Like any request that came too late for the bus, that calls for a new start, and says nothing about the
// device.
void ZkDevice::onStartFrameRefused(uint32_t startFrame) {
    if (isStreamingSoundly()) {
        DbgPrint("isoc request refused, start frame %u is out of reach\n", startFrame);
        requestRestart();
    }
}

void ZkDevice::initNextTransactionKeepAlive() {
    if (isInTimeOrRestarts("initNextTransactionKeepAlive CALLBACK to late current:%d diff:%d NTF:%d lostFrames:%d\n",
                           mKeepAlive)) {
        requestIOKeepAlive();
    }
}

void ZkDevice::initNextTransactionFeedback() {
    if (isInTimeOrRestarts("ISOC FEEDBACK CALLBACK to late current:%d diff:%d NTF:%d lostFrames:%d\n", mFeedback)) {
        requestIOFeedback();
    }
}

void ZkDevice::initNextTransactionIn() {
    const std::optional<uint32_t> currentFrame = frameForResubmission(mIsocIn);
    if (!currentFrame) {
        return;
    }
    if (isLate("initNextTransactionIn to late current:%d diff:%d NTF:%d lostFrames:%d\n", *currentFrame,
               mIsocIn.nextFrame)) {
        mIsocIn.nextFrame += kStartLeadFrames;
        requestRestart();
    }
    // The stack would fail every packet of a request whose frames are past, or refuse the request outright.
    if (busFramesBetween(*currentFrame, mIsocIn.nextFrame) > 0) {
        requestIsocIn();
    }
}

void ZkDevice::initNextTransactionOut() {
    const std::optional<uint32_t> currentFrame = frameForResubmission(mIsocOut);
    if (!currentFrame) {
        return;
    }
    // Output that went on later than the input would be heard late for the rest of the stream, and the round trip
    // would no longer be the latency that the clients were told.
    if (catchUpOutput(*currentFrame)) {
        requestRestart();
    }
    requestIsocOut();
    // With long requests, the new one may be due on the bus before the next pass comes.
    rtsProcessIsocOut();
}

std::optional<uint32_t> ZkDevice::frameForResubmission(const IsocStream& stream) const {
    const std::optional<uint32_t> currentFrame =
        isStreamingSoundly() ? mKernelDevice->getCurrentFrameNumber() : std::nullopt;
    // A stack may answer "pending" and yet fail every request within the call. Replacing those would never end.
    if (currentFrame && busFramesBetween(*currentFrame, stream.nextFrame) > kMostFramesAhead) {
        mKernelDevice->irqlOnStreamBroken();
        return std::nullopt;
    }
    return currentFrame;
}

bool ZkDevice::isInTimeOrRestarts(const char* logFormat, IsocStream& stream) {
    const std::optional<uint32_t> currentFrame = frameForResubmission(stream);
    if (currentFrame && isLate(logFormat, *currentFrame, stream.nextFrame)) {
        stream.nextFrame = *currentFrame + kStartLeadFrames;
        requestRestart();
        return false;
    }
    return currentFrame.has_value();
}

// Output that has run dry goes on a little ahead of the bus.
bool ZkDevice::catchUpOutput(uint32_t currentFrame) {
    if (!isLate("initNextTransactionOut to late current:%d diff:%d NTF:%d lostFrames:%d\n", currentFrame,
                mIsocOut.nextFrame)) {
        return false;
    }
    mIsocOut.nextFrame = currentFrame + kStartLeadFrames;
    return true;
}

// One late pass finds many late requests, and one restart serves them all.
void ZkDevice::requestRestart() {
    if (!mRestartRequested.exchange(true)) {
        mKernelDevice->m_cWorkThread.post(WORK_RESTART_STREAM);
    }
}
