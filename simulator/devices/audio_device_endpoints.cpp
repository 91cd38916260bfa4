// What the firmware does with the packets of its audio, feedback, MIDI and button endpoints.
#include <algorithm>
#include <utility>

#include "simulator/devices/audio_device.h"
#include "simulator/usb/little_endian.h"

namespace sim {

// A gap restarts both directions, while frames that follow on keep their buffers. The stream is
// judged before updateShape runs, since a product that forgets its rate may lose it here and the
// shape has to be worked out afterwards.
void AudioDevice::beginFrame(uint32_t frame) {
    // The buffers would have drained in the frames that the bus left out.
    const bool leftOut = frame != mFrame + 1;
    if (leftOut) {
        mAudio.restartPlayback();
        mAudio.restartCapture();
    }
    // After a gap the stream counts as ended, whatever the last served frame carried.
    followStream(!leftOut && std::exchange(mStreamedInFrame, false));
    mFrame = frame;
    mMidi.beginFrame(frame);
    updateShape();
}

// The converters run first, because both forms of feedback are taken from the tick counts that
// runFrame has just worked out.
void AudioDevice::endFrame() {
    mAudio.runFrame();
    // The newest count comes first. The braces read the old entries before the assignment replaces
    // them, so 45, 44, 44 followed by a frame of 44 ticks becomes 44, 45, 44.
    mFeedback = {static_cast<uint8_t>(mAudio.ticksInFrame()), mFeedback[0], mFeedback[1]};
    measureFeedback();
}

// The output's clock, counted over whole refresh periods so that no tick is lost between them, or known exactly: 10.14
// samples per frame at full speed, 16.16 samples per microframe at high speed. Until the first period is over, the
// nominal rate.
void AudioDevice::measureFeedback() {
    constexpr uint32_t kFullSpeedFraction = 14;
    constexpr uint32_t kHighSpeedFraction = 16;
    constexpr uint32_t kMicroframesShift = 3;
    constexpr int64_t kMillion = 1'000'000;
    const Endpoint* feedback = selectedEndpoint(EndpointRole::Feedback);
    // Zeroing everything lets the next selected feedback endpoint begin with a whole period and
    // the nominal rate.
    if (feedback == nullptr || mProduct.family != Family::AudioClass) {
        mFeedbackTicks = mFeedbackFrames = mFeedbackValue = 0;
        return;
    }
    const bool high = mSpeed == Speed::High;
    // Ticks are counted per frame, but a high-speed value is per microframe. The division by eight
    // is folded into the shift, 16 - 3 = 13, so 48000 gives (48000 << 13) / 1000 = 393216, which
    // is 6.0 in 16.16.
    const uint32_t shift = high ? kHighSpeedFraction - kMicroframesShift : kFullSpeedFraction;
    const uint64_t rate = mAudio.shape().playbackRate();
    // Zero stands for no value yet. At full speed 48000 gives 786432, which is 48.0 in 10.14.
    if (mFeedbackValue == 0) {
        mFeedbackValue = static_cast<uint32_t>((rate << shift) / kFramesPerSecond);
    }
    mFeedbackTicks += mAudio.playbackTicksInFrame();
    // A period lasts two to the power of refresh frames, so a refresh of 3 means eight.
    if (++mFeedbackFrames != 1U << feedback->refresh) {
        return;
    }
    const auto partsPerMillion = static_cast<uint64_t>(kMillion + mAudio.drift());
    // The drift enters as parts per million: at full speed, 48000 with a drift of 100 gives 786510
    // instead of 786432.
    const uint64_t exact = ((rate * partsPerMillion) << shift) / (uint64_t{kMillion} * kFramesPerSecond);
    // Shifting right by refresh averages over the period. Eight frames at 44100 hold 352 or 353
    // ticks, and 353 gives 722944, or 44.125.
    const uint64_t counted = (uint64_t{mFeedbackTicks} << shift) >> feedback->refresh;
    mFeedbackValue = static_cast<uint32_t>(mProduct.endpoints.exactFeedback ? exact : counted);
    mFeedbackTicks = mFeedbackFrames = 0;
}

Handshake AudioDevice::write(uint8_t endpoint, std::span<const uint8_t> packet) {
    // A planned failure replaces the endpoint's work entirely, so the packet reaches neither the
    // converters nor the MIDI ports.
    const std::optional<Handshake> failure = mFaults.nextPacketFailure(endpoint);
    return failure ? *failure : writeEndpoint(endpoint, packet);
}

Handshake AudioDevice::read(uint8_t endpoint, uint32_t microframe, Bytes& packet) {
    packet.clear();
    const std::optional<Handshake> failure = mFaults.nextPacketFailure(endpoint);
    Handshake handshake = failure ? *failure : readEndpoint(endpoint, microframe, packet);
    // Comes last, so that it works on the finished answer.
    mFaults.spoil(endpoint, handshake, packet);
    return handshake;
}

Handshake AudioDevice::writeEndpoint(uint8_t endpoint, std::span<const uint8_t> packet) {
    const auto found = mEndpoints.find(endpoint);
    if (found == mEndpoints.end() || (endpoint & kDirectionIn) != 0) {
        return Handshake::Silent;
    }
    const EndpointRole role = found->second.role;
    // MIDI returns before noteAudioPacket, so MIDI traffic alone does not keep a stream going.
    // Keep-alive packets do.
    if (role == EndpointRole::MidiOut) {
        return mMidi.writePacket(packet, midiForm(endpoint));
    }
    noteAudioPacket();
    if (role == EndpointRole::KeepAlive) {
        mAudio.countKeepAlivePacket();
        return Handshake::Ack;
    }
    // The packet has already been noted as audio, even though it is refused here.
    if (mAudio.shape().out.channels == 0) {
        return Handshake::Nak;
    }
    return mAudio.shape().out.isBulk ? playBlock(packet) : playPacket(packet);
}

Handshake AudioDevice::readEndpoint(uint8_t endpoint, uint32_t microframe, Bytes& packet) {
    const auto found = mEndpoints.find(endpoint);
    if (found == mEndpoints.end() || (endpoint & kDirectionIn) == 0) {
        return Handshake::Silent;
    }
    switch (found->second.role) {
    case EndpointRole::MidiIn:
        return mMidi.readPacket(packet, midiForm(endpoint));
    case EndpointRole::Buttons:
        return reportButtons(packet);
    case EndpointRole::Feedback:
        return reportFeedback(packet);
    // The remaining roles carry captured audio.
    default:
        break;
    }
    noteAudioPacket();
    if (mAudio.shape().in.channels == 0) {
        return Handshake::Nak;
    }
    return mAudio.shape().in.isBulk ? captureBlock(packet) : capturePacket(found->second, microframe, packet);
}

Handshake AudioDevice::reportFeedback(Bytes& packet) {
    constexpr size_t kFullSpeedBytes = 3;
    constexpr size_t kHighSpeedBytes = 4;
    mAudio.countFeedbackPoll();
    if (mProduct.family != Family::AudioClass) {
        // Other families get the last three tick counts, one byte each, in place of a fixed-point
        // rate.
        packet.assign(mFeedback.begin(), mFeedback.end());
    } else {
        packet = toLittleEndian(mFeedbackValue, mSpeed == Speed::High ? kHighSpeedBytes : kFullSpeedBytes);
    }
    return Handshake::Ack;
}

Handshake AudioDevice::playPacket(std::span<const uint8_t> packet) {
    constexpr uint32_t kFramesPerGroup = 4;
    PcmLayout layout = pcmLayout(mAudio.shape().out);
    if (mProduct.has(kGroupedPlayback)) {
        layout.framesPerGroup = kFramesPerGroup;
    }
    mUnpacked.clear();
    // Whatever was unpacked from a malformed packet is still played.
    if (!unpackPcm(packet, layout, mUnpacked)) {
        mAudio.countMalformedPacket();
    }
    // The rate has to be settled before the frames are queued, because the size of this very
    // packet decides it.
    if (mProduct.has(kNoRateRequest)) {
        followPacketSize(mUnpacked.size());
    }
    mAudio.play(mUnpacked);
    return Handshake::Ack;
}

Handshake AudioDevice::playBlock(std::span<const uint8_t> block) {
    // Refusing the block is the flow control: nothing is consumed, and the host offers it again.
    if (!mAudio.wantsBlock()) {
        return Handshake::Nak;
    }
    // A block of the wrong size is dropped whole, along with its MIDI and control bytes.
    if (block.size() != kBlockSize) {
        mAudio.countMalformedPacket();
        return Handshake::Ack;
    }
    const uint32_t channels = mAudio.shape().out.channels;
    const std::span<const uint8_t> audio = block.first(kBlockAudioSize);
    const bool staggered = mProduct.has(kStaggeredFifthLane);
    mUnpacked.clear();
    const bool wellFormed = mProduct.has(kBlockedPcm)
                                ? unpackPcm(audio, blockedPlaybackLayout(channels), mUnpacked)
                                : unpackSliced(audio, staggered ? Destaggerer::kWireChannels : channels, mUnpacked);
    if (!wellFormed) {
        mAudio.countMalformedPacket();
    }
    // The destaggerer is a member that outlives the block, so frames must pass through it once
    // each and in order.
    if (staggered) {
        for (AudioFrame& frame : mUnpacked) {
            frame = mDestaggerer.next(frame);
        }
    }
    mAudio.play(mUnpacked);
    mMidi.takeByte(block[kBlockMidiByte]);
    mMidi.takeControlByte(block[kBlockControlByte]);
    return Handshake::Ack;
}

// A packet holds the input of the microframes since the one before.
Handshake AudioDevice::capturePacket(const Endpoint& endpoint, uint32_t microframe, Bytes& packet) {
    // The division gives the microframes that one packet covers: eight packets a frame cover one
    // each, a single packet covers all eight.
    const auto frames =
        mAudio.captureMicroframes(microframe, kMicroframesPerFrame / packetsPerFrame(mSpeed, endpoint.interval));
    packPcm(frames, pcmLayout(mAudio.shape().in), packet);
    return Handshake::Ack;
}

Handshake AudioDevice::captureBlock(Bytes& block) {
    const uint32_t channels = mAudio.shape().in.channels;
    if (mProduct.has(kBlockedPcm)) {
        packPcm(mAudio.captureBlock(kBlockSize / sizeof(int32_t) / channels), blockedCaptureLayout(channels), block);
    } else {
        packSliced(mAudio.captureBlock(slicedFramesPerCaptureBlock(captureUnit())), channels, captureUnit(), block);
    }
    // A bulk endpoint refuses when no full block is ready, whereas capturePacket acknowledges even
    // an empty packet.
    return block.empty() ? Handshake::Nak : Handshake::Ack;
}

Handshake AudioDevice::reportButtons(Bytes& packet) {
    if (mButtonReports.empty()) {
        return Handshake::Nak;
    }
    packet = std::move(mButtonReports.front());
    mButtonReports.pop_front();
    return Handshake::Ack;
}

// These products are all full-speed, so a packet holds a millisecond.
void AudioDevice::followPacketSize(size_t frames) {
    const auto distance = [&](uint32_t rate) {
        return std::abs(static_cast<int64_t>(rate) - static_cast<int64_t>(frames * kFramesPerSecond));
    };
    // Picks the nearest rate of the first playback format, whose list must not be empty. With
    // 44100 and 48000 on offer, 45 frames mean 45000 and select 44100.
    mProgrammedRate = std::ranges::min(mFormats.playback.front().rates, {}, distance);
    updateShape();
}

void AudioDevice::noteAudioPacket() {
    // Stays set until beginFrame collects it for followStream.
    mStreamedInFrame = true;
    mRateIsNewerThanAudio = false;
}

// A frame without audio ends the stream, and with it the rate of a product that forgets it. The end is noticed only at
// the next frame that the bus serves, so a rate that was given after the last audio was given after the end.
void AudioDevice::followStream(bool streamed) {
    // Acts only on the change from streaming to idle, so a rate set during a longer silence
    // survives. With audio last in frame 10, it is the start of frame 12 that forgets.
    if (mStreaming && !streamed && !mRateIsNewerThanAudio && mProduct.has(kForgetsRate)) {
        mProgrammedRate = 0;
        mEndpointRates.clear();
    }
    mStreaming = streamed;
}

PcmLayout AudioDevice::pcmLayout(const StreamShape::Direction& direction) const {
    ByteOrder order = ByteOrder::LittleEndian;
    // Big-endian order wins over the scrambled one, which applies to single-channel streams only.
    if (mProduct.has(kBigEndian)) {
        order = ByteOrder::BigEndian;
    } else if (mProduct.has(kScrambledMono) && direction.channels == 1) {
        order = ByteOrder::MostLeastMiddle;
    }
    return {direction.channels, wireBytesFor(direction.bits), order};
}

// At full speed the one-port products still send their own form, but expect the ordinary one.
MidiForm AudioDevice::midiForm(uint8_t endpoint) const {
    if (mProduct.has(kClassMidiInterface)) {
        return MidiForm::ClassEvents;
    }
    const bool onePort = mProduct.has(kOnePortMidi) && (mSpeed == Speed::High || endpoint == kMidiInEndpoint);
    return onePort ? MidiForm::OnePort : MidiForm::TwoPorts;
}

}  // namespace sim
