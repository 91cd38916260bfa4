// The audio side of a device: its sample clock, the small buffers between that clock and the bus, and whatever is
// connected to its sockets. Owned by an AudioDevice, and used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <vector>

#include "simulator/devices/pattern.h"
#include "simulator/devices/wire_format.h"

namespace sim {

// The end of every stream shows as one underrun and one capture overflow: look before stopping it.
struct StreamStatistics {
    uint64_t framesPlayed = 0;
    uint64_t framesCaptured = 0;    // Those that the host collected.
    uint64_t underruns = 0;         // Times that the playback buffer ran dry.
    uint64_t overflows = 0;         // Packets that it had no room for.
    uint64_t captureOverflows = 0;  // Times that input was lost because the host did not collect it.
    uint64_t malformedPackets = 0;  // With a part of a frame, or with bits on a lane that has no channel.
    uint64_t keepAlivePackets = 0;
    uint64_t piecesPlayed = 0;    // Packets or blocks that brought frames for the outputs.
    uint64_t piecesCaptured = 0;  // Those that took input to the host.
    uint64_t feedbackPolls = 0;   // Packets that the host read from a feedback endpoint.

    bool clean() const { return underruns == 0 && overflows == 0 && captureOverflows == 0 && malformedPackets == 0; }
};

std::ostream& operator<<(std::ostream& out, const StreamStatistics& statistics);

// What the host has selected. A direction that is off has no channels.
struct StreamShape {
    struct Direction {
        uint32_t channels = 0;
        uint32_t bits = 0;
        bool isBulk = false;

        bool operator==(const Direction&) const = default;
    };

    uint32_t rate = 0;
    Direction in;
    Direction out;
    // Where the output has a clock of its own that runs at another rate than the input's. Both come from one crystal,
    // and so drift alike.
    uint32_t outRate = 0;

    uint32_t playbackRate() const { return outRate != 0 ? outRate : rate; }

    bool operator==(const StreamShape&) const = default;
};

class Converters {
public:
    // Gives a left-justified sample for each tick of the sample clock and each input.
    using Signal = std::function<int32_t(uint64_t frame, uint32_t channel)>;

    // --- The test's side ---

    // Wires output n to input n, as a new device is. Inputs without an output are silent.
    void loopBack() { mSignal = nullptr; }
    void sendPattern();
    void send(Signal signal) { mSignal = std::move(signal); }

    // How much faster than the bus's clock the sample clock runs.
    void setDrift(int32_t partsPerMillion) { mDrift = partsPerMillion; }
    int32_t drift() const { return mDrift; }

    const StreamShape& shape() const { return mShape; }
    const StreamStatistics& statistics() const { return mStatistics; }

    // How the outputs compare with the pattern, at their own resolution or at 24 bits if they have more.
    const PatternTally& played() const { return mChecker.tally(); }

    // Forgets the statistics and the tally, such as those of a stream's first moments.
    void resetStatistics();

    // Keeps every frame that the outputs play from now on. A pair that a product gets as a copy for its digital output
    // follows the ordinary outputs.
    void startRecording();
    void stopRecording() { mIsRecording = false; }
    const std::vector<AudioFrame>& recording() const { return mRecording; }

    // --- The firmware's side ---

    void setShape(const StreamShape& shape);
    void restartPlayback();
    void restartCapture();

    // Lets the sample clock run for one frame of the bus.
    void runFrame();
    uint32_t ticksInFrame() const { return mTicksUntil.back(); }
    uint32_t playbackTicksInFrame() const { return mShape.outRate != 0 ? mPlaybackTicks : ticksInFrame(); }

    bool wantsBlock() const;
    void play(std::span<const AudioFrame> frames);

    // The input of some of the last frame's microframes, for an isochronous packet.
    std::span<const AudioFrame> captureMicroframes(uint32_t first, uint32_t count);

    // The oldest input, for a bulk block, or nothing if there is not as much yet.
    std::span<const AudioFrame> captureBlock(size_t frames);

    void countMalformedPacket() { ++mStatistics.malformedPackets; }
    void countKeepAlivePacket() { ++mStatistics.keepAlivePackets; }
    void countFeedbackPoll() { ++mStatistics.feedbackPolls; }

private:
    size_t framesPerMillisecond() const;
    size_t playbackFramesPerMillisecond() const;
    void advanceClock();
    void dropStaleInput();
    std::span<const AudioFrame> dueOutput(size_t ticks);
    void sound(const AudioFrame& output);
    void sample(const AudioFrame& output);

    StreamShape mShape;
    Signal mSignal;
    int32_t mDrift = 0;
    uint64_t mPhase = 0;
    uint64_t mTicks = 0;
    // The ticks of the last frame before each of its microframes, and before its end.
    std::array<uint32_t, kMicroframesPerFrame + 1> mTicksUntil{};
    uint64_t mPlaybackPhase = 0;
    uint32_t mPlaybackTicks = 0;  // In the last frame, of an output with a clock of its own.

    std::vector<AudioFrame> mPlayback;
    bool mPlaying = false;

    std::vector<AudioFrame> mCapture;
    size_t mCollected = 0;
    bool mCollecting = false;

    StreamStatistics mStatistics;
    PatternChecker mChecker;
    std::vector<AudioFrame> mRecording;
    bool mIsRecording = false;
};

}  // namespace sim
