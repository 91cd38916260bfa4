// What the firmware does with the packets of its audio, feedback, MIDI and button endpoints.
#include <algorithm>
#include <utility>

#include "simulator/devices/audio_device.h"

namespace sim {

void AudioDevice::beginFrame(uint32_t frame) {
    // The buffers would have drained in the frames that the bus left out.
    const bool leftOut = frame != mFrame + 1;
    if (leftOut) {
        mAudio.restartPlayback();
        mAudio.restartCapture();
    }
    followStream(!leftOut && std::exchange(mStreamedInFrame, false));
    mFrame = frame;
    mMidi.beginFrame(frame);
    updateShape();
}

void AudioDevice::endFrame() {
    mAudio.runFrame();
    mFeedback = {static_cast<uint8_t>(mAudio.ticksInFrame()), mFeedback[0], mFeedback[1]};
}

Handshake AudioDevice::write(uint8_t endpoint, std::span<const uint8_t> packet) {
    const std::optional<Handshake> failure = mFaults.nextPacketFailure(endpoint);
    return failure ? *failure : writeEndpoint(endpoint, packet);
}

Handshake AudioDevice::read(uint8_t endpoint, uint32_t microframe, Bytes& packet) {
    packet.clear();
    const std::optional<Handshake> failure = mFaults.nextPacketFailure(endpoint);
    Handshake handshake = failure ? *failure : readEndpoint(endpoint, microframe, packet);
    mFaults.spoil(endpoint, handshake, packet);
    return handshake;
}

Handshake AudioDevice::writeEndpoint(uint8_t endpoint, std::span<const uint8_t> packet) {
    if (!mEndpoints.contains(endpoint)) {
        return Handshake::Silent;
    }
    if (endpoint == kMidiOutEndpoint) {
        return mMidi.writePacket(packet, midiForm(endpoint));
    }
    noteAudioPacket();
    if (endpoint == kKeepAliveEndpoint) {
        mAudio.countKeepAlivePacket();
        return Handshake::Ack;
    }
    if (mAudio.shape().out.channels == 0) {
        return Handshake::Nak;
    }
    return mAudio.shape().out.isBulk ? playBlock(packet) : playPacket(packet);
}

Handshake AudioDevice::readEndpoint(uint8_t endpoint, uint32_t microframe, Bytes& packet) {
    if (!mEndpoints.contains(endpoint)) {
        return Handshake::Silent;
    }
    if (endpoint == kMidiInEndpoint) {
        return mMidi.readPacket(packet, midiForm(endpoint));
    }
    if (endpoint == kButtonsEndpoint) {
        return reportButtons(packet);
    }
    if (endpoint == kFeedbackEndpoint) {
        packet.assign(mFeedback.begin(), mFeedback.end());
        return Handshake::Ack;
    }
    noteAudioPacket();
    if (mAudio.shape().in.channels == 0) {
        return Handshake::Nak;
    }
    return mAudio.shape().in.isBulk ? captureBlock(packet) : capturePacket(microframe, packet);
}

Handshake AudioDevice::playPacket(std::span<const uint8_t> packet) {
    constexpr uint32_t kFramesPerGroup = 4;
    PcmLayout layout = pcmLayout(mAudio.shape().out);
    if (mProduct.has(kGroupedPlayback)) {
        layout.framesPerGroup = kFramesPerGroup;
    }
    mUnpacked.clear();
    if (!unpackPcm(packet, layout, mUnpacked)) {
        mAudio.countMalformedPacket();
    }
    if (mProduct.has(kNoRateRequest)) {
        followPacketSize(mUnpacked.size());
    }
    mAudio.play(mUnpacked);
    return Handshake::Ack;
}

Handshake AudioDevice::playBlock(std::span<const uint8_t> block) {
    if (!mAudio.wantsBlock()) {
        return Handshake::Nak;
    }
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

Handshake AudioDevice::capturePacket(uint32_t microframe, Bytes& packet) {
    const auto frames = mAudio.captureMicroframes(microframe, mSpeed == Speed::High ? 1 : kMicroframesPerFrame);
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
    mProgrammedRate = std::ranges::min(mFormats.playback.front().rates, {}, distance);
    updateShape();
}

void AudioDevice::noteAudioPacket() {
    mStreamedInFrame = true;
    mRateIsNewerThanAudio = false;
}

// A frame without audio ends the stream, and with it the rate of a product that forgets it. The end is noticed only at
// the next frame that the bus serves, so a rate that was given after the last audio was given after the end.
void AudioDevice::followStream(bool streamed) {
    if (mStreaming && !streamed && !mRateIsNewerThanAudio && mProduct.has(kForgetsRate)) {
        mProgrammedRate = 0;
    }
    mStreaming = streamed;
}

PcmLayout AudioDevice::pcmLayout(const StreamShape::Direction& direction) const {
    ByteOrder order = ByteOrder::LittleEndian;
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
