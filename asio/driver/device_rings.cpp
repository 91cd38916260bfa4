// Moving periods between the host's buffers and the two rings.
//
// The USB driver may start its stream anew at any moment, because of another client or the digital clock. It then
// rewrites the capture position and the headers of both rings, perhaps with other channel counts. So every copy is
// sized by the host's buffers and by a geometry that is read once, and a position that the driver has set is never
// overwritten.
#include <algorithm>
#include <array>

#include "asio/driver/zk_win_device.h"
#include "shared/debug_log.h"

namespace {

using Frame = std::array<int32_t, kMaxChannels>;

// Where the channel counts differ, the channels that both sides have get through and the others are silent.
void readPeriod(const AudioSM& ring, uint32_t position, AsioBufferSet& inputs) {
    const RingGeometry layout = ring.geometry();
    int32_t* destination = inputs.interleaved().data();
    int64_t time = 0;
    if (layout.channels() == inputs.channels()) {
        ring.readFrames(layout, position, destination, inputs.frames(), time, copySamples);
        return;
    }
    Frame frame{};
    for (uint32_t done = 0; done < inputs.frames() && inputs.channels() != 0; ++done) {
        ring.readFrames(layout, position, frame.data(), 1, time, copySamples);
        destination = std::copy_n(frame.begin(), inputs.channels(), destination);
    }
}

void appendPeriod(AudioSM& ring, AsioBufferSet& outputs, uint32_t writeOffset) {
    const RingGeometry layout = ring.geometry();
    const int32_t* source = outputs.interleaved().data();
    if (layout.channels() == outputs.channels()) {
        ring.writeFrames(layout, source, outputs.frames(), writeOffset);
        return;
    }
    Frame frame{};
    for (uint32_t done = 0; done < outputs.frames(); ++done, source += outputs.channels()) {
        std::copy_n(source, outputs.channels(), frame.begin());
        ring.writeFrames(layout, frame.data(), 1, writeOffset);
    }
}

}  // namespace

void ZkWinDevice::resetClientSM(uint32_t periodFrames) {
    const StreamFormat format = currentFormat();
    m_cSharedMemory.reset(format.outChannels, format.rate, periodFrames);
    mOwnInputPosition.reset();
}

std::optional<uint32_t> ZkWinDevice::inputPosition() const {
    const int32_t position = m_cSharedMemory.rtsFramePosIn;

    // After some hours of streaming the position wraps, and may then land on the very value that means "not attached".
    if (mDriverMemory == nullptr ||
        (position == ClientSM::kNotAttached && mOwnInputPosition != static_cast<uint32_t>(position))) {
        return std::nullopt;
    }
    return position;
}

bool ZkWinDevice::advanceInput(uint32_t position, uint32_t frames) {
    auto expected = static_cast<int32_t>(position);
    if (!m_cSharedMemory.rtsFramePosIn.compare_exchange_strong(expected, static_cast<int32_t>(position + frames))) {
        return false;
    }
    mOwnInputPosition = position + frames;
    return true;
}

uint32_t ZkWinDevice::captureRate() const {
    return mDriverMemory != nullptr ? mDriverMemory->captureRing.nFrequency.load() : 0;
}

uint32_t ZkWinDevice::availableInputFrames() {
    const std::optional<uint32_t> position = inputPosition();
    if (!position) {
        return 0;
    }
    const AudioSM& capture = mDriverMemory->captureRing;
    const uint32_t maxFrames = capture.geometry().maxFrames();
    const uint32_t available = capture.availableFrames(*position);
    if (available <= maxFrames) {
        return available;
    }

    debugLog("ASIO availableFrames > uMaxFrames\n");
    const uint32_t lost = (available - 1) / maxFrames * maxFrames;
    if (!advanceInput(*position, lost)) {
        return 0;
    }
    m_cSharedMemory.playbackRing.writeFrames(nullptr, lost, 0);
    return available - lost;
}

void ZkWinDevice::pullInput(AsioBufferSet& inputs, uint32_t half) {
    const std::optional<uint32_t> position = inputPosition();
    const bool periodWaits =
        position && mDriverMemory->captureRing.availableFrames(*position) >= static_cast<int32_t>(inputs.frames());
    if (periodWaits) {
        readPeriod(mDriverMemory->captureRing, *position, inputs);
    }
    if (!periodWaits || !advanceInput(*position, inputs.frames())) {
        std::ranges::fill(inputs.interleaved(), 0);
        mOwnInputPosition.reset();
    }
    inputs.deinterleave(half);
}

void ZkWinDevice::pushOutput(AsioBufferSet& outputs, uint32_t half, uint32_t writeOffset) {
    outputs.interleaveOutput(half);
    writePeriod(outputs, writeOffset);
}

void ZkWinDevice::pushSilence(AsioBufferSet& outputs, uint32_t writeOffset) {
    std::ranges::fill(outputs.interleaved(), 0);
    writePeriod(outputs, writeOffset);
}

void ZkWinDevice::writePeriod(AsioBufferSet& outputs, uint32_t writeOffset) {
    // The period belongs to a stream that has ended.
    if (!mOwnInputPosition || inputPosition() != mOwnInputPosition) {
        return;
    }

    // Playback counts in step with capture. Saying so for each period keeps the delay right even if the driver has
    // attached us anew in the middle of the last one.
    m_cSharedMemory.playbackRing.mFramesWritten = *mOwnInputPosition - outputs.frames();
    appendPeriod(m_cSharedMemory.playbackRing, outputs, writeOffset);
}
