/*
 * Trades capture for playback one period at a time on a thread in a simulated process. attach()
 * takes the device's format and period and hands the driver the client's block; becomeReady() then
 * creates the thread and registers how it is to be woken. Either kind of wake ends in onWake(),
 * which switches buffers while a whole period of capture is waiting. The block's rtsFramePosIn is
 * the stream position that ties both directions together: playback is rendered for it, and capture
 * is read from it.
 */
#include "tests/support/streaming_client.h"

#include <algorithm>
#include <bit>
#include <span>
#include <stdexcept>
#include <utility>

#include "simulator/kernel/violation.h"

namespace test {
namespace {

constexpr int kMostSwitchesPerWake = 9;
constexpr uint32_t kJustifyShift = 8;

}  // namespace

StreamingClient::StreamingClient(const std::string& path, Wake wake, sim::Token token)
    : mProcess(std::move(token)),
      mDevice(mProcess, path),
      mIo(mProcess, path + kIoFile),
      mWake(wake),
      mBlock(static_cast<ClientSM*>(mProcess.allocate(sizeof(ClientSM)))) {
    requireSuccess(mDevice.openStatus(), "opening the device");
    requireSuccess(mIo.openStatus(), "opening the real-time handle");
    mShared = mDevice.mapSharedMemory();
    if (mShared == nullptr) {
        throw std::runtime_error("the capture ring was not mapped");
    }
}

// The thread uses the members, so it must end before they do.
StreamingClient::~StreamingClient() {
    try {
        // A violation must not leave the destructor, which would end the whole test program, so it
        // is reported instead.
        mProcess.exit();
    } catch (const sim::Violation& violation) {
        sim::report(violation);
    }
}

void StreamingClient::start() {
    requireSuccess(attach(), "attaching");
    becomeReady();
}

NTSTATUS StreamingClient::attach() {
    mState = mDevice.streamState();
    mStart = {};
    const StreamFormat& format = mState.format;
    // A loop feeds no more inputs than there are outputs: 8 in and 2 out give 2. Without outputs,
    // all inputs count.
    mStart.wiredChannels =
        format.outChannels != 0 ? std::min(format.inChannels, format.outChannels) : format.inChannels;
    mBlock->reset(mState.format.outChannels, mState.format.rate, mState.BufferSize);
    return mIo.set(ZKIOCTL_ATTACH_FILE, AttachFileRecord{.enable = 1, .address = std::bit_cast<uint64_t>(mBlock)});
}

void StreamingClient::becomeReady() {
    // The thread outlives a repeated start and is only registered again. It has to exist first,
    // because both kinds of registration name it.
    if (mThread == nullptr) {
        mStopping = false;
        mWakeEvent = mProcess.createEvent(false);
        mThread = mProcess.createThread([this] { runThread(); });
    }
    const auto thread = std::bit_cast<uint64_t>(mThread);
    const ApcRegistration byApc = {std::bit_cast<uint64_t>(this), thread, std::bit_cast<uint64_t>(&onApc)};
    const ApcRegistration byEvent = {0, thread, std::bit_cast<uint64_t>(mWakeEvent)};
    requireSuccess(mIo.set(ZKIOCTL_REGISTER_APC_BS, mWake == Wake::Apc ? byApc : byEvent), "registering");
    mBlock->mClientReady = 1;
}

// The device may be gone by now, so the driver's answers do not matter.
void StreamingClient::stop() {
    if (mThread != nullptr) {
        mIo.set(ZKIOCTL_REGISTER_APC_BS, ApcRegistration{});
        // The flag is set before the event. The other way round, the thread could wake, find the
        // flag still clear and go back to waiting for good. The handles are closed only once the
        // thread has ended.
        mStopping = true;
        mProcess.setEvent(mWakeEvent);
        mProcess.wait(mThread);
        mProcess.close(std::exchange(mThread, nullptr));
        mProcess.close(std::exchange(mWakeEvent, nullptr));
    }
    mIo.set(ZKIOCTL_ATTACH_FILE, AttachFileRecord{});
}

void StreamingClient::playConstant(int32_t sample) {
    play([sample](uint64_t, uint32_t) { return sample; });
}

uint32_t StreamingClient::roundTrip() const {
    // Both positions lie within one pattern period, and the added period keeps the difference from
    // going below zero. If the period were 1000, 20 sent and 950 heard would give 70.
    const uint32_t sent = static_cast<uint32_t>(mBlock->rtsFramePosIn) % sim::kPatternPeriod;
    return (sent + sim::kPatternPeriod - mChecker.position().value()) % sim::kPatternPeriod;
}

void StreamingClient::resetStatistics() {
    mChecker = {};
    mSwitches = 0;
    mOverruns = 0;
    mMostInputBeyondPeriod = 0;
}

void StreamingClient::startRecording() {
    mIsRecording = true;
    mRecording.clear();
}

void StreamingClient::onApc(void* context, void* /*argument1*/, void* /*argument2*/) {
    static_cast<StreamingClient*>(context)->onWake();
}

void StreamingClient::runThread() {
    while (!mStopping) {
        // The wait is alertable, so an APC runs onApc() inside it. The wait then ends with a
        // status other than STATUS_SUCCESS, and the loop waits again without a second onWake().
        if (mProcess.wait(mWakeEvent, sim::kForever, true) == STATUS_SUCCESS && !mStopping) {
            onWake();
        }
    }
}

void StreamingClient::onWake() {
    // The stall is cleared as it is read, so only one wake hangs.
    if (mStall > sim::Duration{}) {
        mProcess.sleep(std::exchange(mStall, {}));
    }
    mBlock->mTriggerTime = 0;
    // The bound keeps a client that is far behind from staying in one wake; what is left waits for
    // the next.
    for (int i = 0; i < kMostSwitchesPerWake; ++i) {
        const uint32_t available = availableInput();
        if (available < mState.BufferSize) {
            return;
        }
        mMostInputBeyondPeriod = std::max(mMostInputBeyondPeriod, available - mState.BufferSize);
        switchBuffers();
    }
}

uint32_t StreamingClient::availableInput() {
    if (mBlock->rtsFramePosIn == ClientSM::kNotAttached) {
        return 0;
    }
    const uint32_t capacity = captureRing().mMaxFrames;
    // Capture older than the ring holds is lost, so the position skips whole ring lengths: with a
    // capacity of 1000, 2300 waiting frames count as two overruns and leave 300. Playback is
    // written on by as many frames, without data, to keep step.
    while (captureRing().availableFrames(mBlock->rtsFramePosIn) > static_cast<int32_t>(capacity)) {
        ++mOverruns;
        mBlock->rtsFramePosIn += static_cast<int32_t>(capacity);
        mBlock->playbackRing.writeFrames(nullptr, capacity, 0);
    }
    // The count is signed and can be negative when the position is ahead of the capture; unsigned,
    // that would look like a huge backlog.
    return std::max(captureRing().availableFrames(mBlock->rtsFramePosIn), 0);
}

void StreamingClient::switchBuffers() {
    uint32_t position = mBlock->rtsFramePosIn;
    // Rendering comes first because it needs the position at which this period begins, and
    // capture() moves it on. Both use mBuffer, so neither may rely on what the other left there.
    render(position);
    capture(position);
    mBlock->rtsFramePosIn = static_cast<int32_t>(position);
    ++mSwitches;
}

void StreamingClient::capture(uint32_t& position) {
    const uint32_t channels = captureRing().mChannelsPerFrame;
    mBuffer.resize(mState.BufferSize * channels);
    int64_t time = 0;
    captureRing().readFrames(position, mBuffer.data(), mState.BufferSize, time, copySamples);

    const uint32_t bits = mExpectedBits != 0 ? mExpectedBits : mState.format.inResolution;
    for (size_t first = 0; first < mBuffer.size(); first += channels) {
        mChecker.check(std::span(mBuffer).subspan(first, channels), bits);
        mStart.capture.check(std::span(mBuffer).subspan(first, std::min(channels, mStart.wiredChannels)), bits);
    }
    if (mIsRecording) {
        mRecording.insert(mRecording.end(), mBuffer.begin(), mBuffer.end());
    }
}

void StreamingClient::render(uint32_t position) {
    if (!mStart.firstPlayed) {
        mStart.firstPlayed = position;
    }
    const uint32_t channels = mBlock->playbackRing.mChannelsPerFrame;
    mBuffer.resize(mState.BufferSize * channels);
    int32_t* sample = mBuffer.data();
    // The frame counts in 64 bits so that the end cannot wrap: from 0xFFFFFFF0, 64 frames end at
    // 0x100000030. In 32 bits the end would be 0x30, and nothing would be rendered.
    for (uint64_t frame = position; frame < uint64_t{position} + mState.BufferSize; ++frame) {
        for (uint32_t channel = 0; channel < channels; ++channel) {
            *sample++ = (mSignal ? mSignal(frame, channel) : sim::patternSample(frame, channel)) >> kJustifyShift;
        }
    }
    mBlock->playbackRing.writeFrames(mBuffer.data(), mState.BufferSize, mState.latencySum);
}

}  // namespace test
