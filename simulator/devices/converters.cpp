/*
 * Simulates the converters behind the audio endpoints, driven by one clock with an adjustable
 * drift. Packets or blocks from the host queue up in the playback buffer, and runFrame, called
 * once per frame, takes out what is due, checks and optionally records it, and fills the capture
 * buffer with a test signal or with the output looped back. The host then collects that input by
 * microframe or by block. Spans that the capture methods return point into the buffer and last
 * only until it next changes.
 */
#include "simulator/devices/converters.h"

#include <algorithm>
#include <ostream>

namespace sim {
namespace {

constexpr int64_t kMillion = 1'000'000;
// The phase gained per microframe is the rate times a million, plus drift. At 48000 that is 48
// billion against 8 billion per tick, so six ticks.
constexpr uint64_t kPhasePerTick = uint64_t{kMillion} * kFramesPerSecond * kMicroframesPerFrame;

// Isochronous playback starts a millisecond late, so the host may be that far behind the clock, or as far ahead.
constexpr size_t kPlaybackBufferMilliseconds = 3;
// Bulk playback needs no such slack, since the device asks for each block when it has room.
constexpr size_t kBulkReserveFrames = 16;
constexpr size_t kCaptureBufferMilliseconds = 4;

// Clients hand the driver no more than this.
constexpr uint32_t kMostPlaybackBits = 24;

}  // namespace

std::ostream& operator<<(std::ostream& out, const StreamStatistics& statistics) {
    return out << statistics.framesPlayed << " frames played, " << statistics.framesCaptured << " captured, "
               << statistics.underruns << " underruns, " << statistics.overflows << " overflows, "
               << statistics.captureOverflows << " capture overflows, " << statistics.malformedPackets
               << " malformed packets";
}

void Converters::sendPattern() {
    mSignal = [](uint64_t frame, uint32_t channel) { return patternSample(frame, channel, 32); };
}

void Converters::resetStatistics() {
    mStatistics = {};
    mChecker = {};
}

void Converters::startRecording() {
    mRecording.clear();
    mIsRecording = true;
}

void Converters::setShape(const StreamShape& shape) {
    // Setting an unchanged shape must not disturb a running stream, so the buffers are cleared
    // only on a real change.
    if (shape != mShape) {
        mShape = shape;
        restartPlayback();
        restartCapture();
    }
}

void Converters::restartPlayback() {
    mPlayback.clear();
    mPlaying = false;
}

void Converters::restartCapture() {
    mCapture.clear();
    mCollected = 0;
    mCollecting = false;
}

// Where the two clocks differ, an input takes the output that sounds at its moment in the frame.
void Converters::runFrame() {
    // The clock goes first, since the later steps need this frame's tick counts.
    advanceClock();
    dropStaleInput();
    const size_t outputTicks = playbackTicksInFrame();
    const std::span<const AudioFrame> due = dueOutput(outputTicks);
    static constexpr AudioFrame kSilence{};
    const auto outputAt = [&](size_t tick) -> const AudioFrame& { return tick < due.size() ? due[tick] : kSilence; };
    if (mShape.out.channels != 0) {
        for (size_t tick = 0; tick < outputTicks; ++tick) {
            sound(outputAt(tick));
        }
    }
    for (size_t tick = 0; tick < ticksInFrame(); ++tick, ++mTicks) {
        if (mShape.in.channels != 0) {
            // Scales the position between the clocks: with 48 input and 96 output ticks, input 10
            // takes output 20.
            sample(outputAt(tick * outputTicks / ticksInFrame()));
        }
    }
    // Erased last, because due points into this buffer.
    mPlayback.erase(mPlayback.begin(), mPlayback.begin() + std::ssize(due));
}

bool Converters::wantsBlock() const {
    // At 48000 the device asks for more below 49 + 16 = 65 waiting frames.
    return mPlayback.size() < playbackFramesPerMillisecond() + kBulkReserveFrames;
}

void Converters::play(std::span<const AudioFrame> frames) {
    // A packet that does not fit is dropped whole. At 48000 the limit is 3 x 49 = 147 frames.
    if (!mShape.out.isBulk &&
        mPlayback.size() + frames.size() > kPlaybackBufferMilliseconds * playbackFramesPerMillisecond()) {
        ++mStatistics.overflows;
        return;
    }
    mStatistics.piecesPlayed += frames.empty() ? 0 : 1;
    for (const AudioFrame& frame : frames) {
        for (int32_t& sample : std::span(mPlayback.emplace_back(frame)).first(mShape.out.channels)) {
            sample = truncated(sample, mShape.out.bits);
        }
    }
}

std::span<const AudioFrame> Converters::captureMicroframes(uint32_t first, uint32_t count) {
    // Without exactly one frame of input, the microframe offsets would not match the buffer.
    if (mCapture.size() != ticksInFrame()) {
        return {};
    }
    const size_t frames = mTicksUntil[first + count] - mTicksUntil[first];
    mCollecting = true;
    mCollected += frames;
    mStatistics.framesCaptured += frames;
    mStatistics.piecesCaptured += frames == 0 ? 0 : 1;
    return std::span(mCapture).subspan(mTicksUntil[first], frames);
}

std::span<const AudioFrame> Converters::captureBlock(size_t frames) {
    // Set even when too little is waiting, so that dropStaleInput keeps the input until a block is
    // full.
    mCollecting = true;
    if (mCapture.size() < mCollected + frames) {
        return {};
    }
    mCollected += frames;
    mStatistics.framesCaptured += frames;
    ++mStatistics.piecesCaptured;
    return std::span(mCapture).subspan(mCollected - frames, frames);
}

size_t Converters::framesPerMillisecond() const {
    // Rounds up, as 44100 needs room for 45 frames in some milliseconds.
    return mShape.rate / kFramesPerSecond + 1;
}

size_t Converters::playbackFramesPerMillisecond() const {
    return mShape.playbackRate() / kFramesPerSecond + 1;
}

void Converters::advanceClock() {
    for (size_t microframe = 0; microframe < kMicroframesPerFrame; ++microframe) {
        mPhase += mShape.rate * static_cast<uint64_t>(kMillion + mDrift);
        // Stores running totals, so a packet's share is the difference of two entries. The
        // remainder carries over, and 44100 yields 5 or 6 ticks per microframe.
        mTicksUntil[microframe + 1] = mTicksUntil[microframe] + static_cast<uint32_t>(mPhase / kPhasePerTick);
        mPhase %= kPhasePerTick;
    }
    mPlaybackPhase += mShape.outRate * static_cast<uint64_t>(kMillion + mDrift) * kMicroframesPerFrame;
    mPlaybackTicks = static_cast<uint32_t>(mPlaybackPhase / kPhasePerTick);
    mPlaybackPhase %= kPhasePerTick;
}

// An isochronous endpoint holds the input of one frame only, while a bulk endpoint keeps it waiting for a little while.
void Converters::dropStaleInput() {
    const size_t waiting = mCapture.size() - std::min(mCollected, mCapture.size());
    const size_t room = mShape.in.isBulk ? kCaptureBufferMilliseconds * framesPerMillisecond() : 0;
    // Input that nobody collects is discarded without counting as an overflow.
    if (mCollecting && waiting > room) {
        ++mStatistics.captureOverflows;
        mCollecting = false;
    }
    mCapture.erase(mCapture.begin(), mCapture.end() - static_cast<ptrdiff_t>(mCollecting ? waiting : 0));
    mCollected = 0;
}

std::span<const AudioFrame> Converters::dueOutput(size_t ticks) {
    // Isochronous playback waits for one and a half frames, 72 at 48 ticks, so one packet of 48 is
    // not enough to start it.
    const size_t threshold = mShape.out.isBulk ? ticks : ticks + ticks / 2;
    mPlaying = mPlaying || (!mPlayback.empty() && mPlayback.size() >= threshold);
    if (!mPlaying) {
        return {};
    }
    // What is left still plays, then playback waits for the threshold again.
    if (mPlayback.size() < ticks) {
        ++mStatistics.underruns;
        mPlaying = false;
    }
    const size_t frames = std::min(ticks, mPlayback.size());
    mStatistics.framesPlayed += frames;
    return std::span(mPlayback).first(frames);
}

void Converters::sound(const AudioFrame& output) {
    mChecker.check(std::span(output).first(mShape.out.channels), std::min(mShape.out.bits, kMostPlaybackBits));
    if (mIsRecording) {
        mRecording.push_back(output);
    }
}

void Converters::sample(const AudioFrame& output) {
    AudioFrame& input = mCapture.emplace_back();
    // Without a signal, inputs beyond the output channels stay silent.
    const uint32_t connected = mSignal ? mShape.in.channels : std::min(mShape.in.channels, mShape.out.channels);
    for (uint32_t channel = 0; channel < connected; ++channel) {
        input[channel] = truncated(mSignal ? mSignal(mTicks, channel) : output[channel], mShape.in.bits);
    }
}

}  // namespace sim
