/*
 * Runs the system sound road in two stages. Before the plug, prepare picks a rate, stores the
 * widest format at that rate as the driver's parameters and installs the adapter. After it, the
 * constructor opens a stream for each direction of the device's shape. Once started, the capture
 * stream appends to mInput, which collectInput empties. The streams and mInput are touched inside
 * Rig::run.
 */
#include "simulator/host/wdm_road.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "simulator/host/failure.h"
#include "simulator/host/road_rates.h"
#include "simulator/host/set_up.h"
#include "simulator/kernel/machine.h"
#include "simulator/portclass/sound_stream.h"

namespace sim {
namespace {

constexpr uint32_t kUsualRate = 44100;
constexpr uint32_t kStreamBits = 24;
constexpr uint32_t kStereo = 2;

// The most channels, and then the most bits that a stream can fill. No channels if no format has the rate.
Format widestAt(uint32_t rate, const std::vector<Format>& formats) {
    Format widest;
    for (const Format& format : formats) {
        // Channels are compared before bits, so 4 channels at 16 bits beat 2 at 24.
        if (format.offers(rate) && format.bits <= kStreamBits &&
            std::tie(format.channels, format.bits) > std::tie(widest.channels, widest.bits)) {
            widest = format;
        }
    }
    return widest;
}

uint32_t defaultRateOf(const std::vector<uint32_t>& offered) {
    // The search needs the ascending order that ratesThrough promises. With 48000 and 96000 on
    // offer the answer is 48000. With none it is 44100, which leaves the refusal to requireRate.
    return offered.empty() || std::ranges::binary_search(offered, kUsualRate) ? kUsualRate : offered.front();
}

std::unique_ptr<SoundStream> openStream(SoundCard& card, SoundStream::Flow flow, uint32_t rate, uint32_t channels) {
    auto stream = std::make_unique<SoundStream>(card, flow);
    // A mono direction is opened in stereo, so a stream may have more channels than the device.
    if (!NT_SUCCESS(stream->open(SoundFormat{rate, std::max(channels, kStereo), kStreamBits}))) {
        throw Failure("the device does not offer system sound at " + std::to_string(rate) + " Hz");
    }
    return stream;
}

}  // namespace

uint32_t WdmRoad::prepare(Rig& rig, const Options& options) {
    const Speed speed = speedOf(options);
    const Formats formats = formatsThrough(Options::Via::Wdm, *options.product, speed);
    const uint32_t rate =
        options.rate.value_or(defaultRateOf(ratesThrough(Options::Via::Wdm, *options.product, speed)));
    // Checked before anything is stored, so that a refused rate changes no settings.
    requireRate(Options::Via::Wdm, *options.product, speed, rate);
    const Format in = widestAt(rate, formats.capture);
    const Format out = widestAt(rate, formats.playback);
    // A direction without a format at this rate is stored with 0 channels, as long as the other
    // one has some.
    if (in.channels != 0 || out.channels != 0) {
        rig.storeParameter("Frequency", rate);
        rig.storeParameter("InChannels", in.channels);
        rig.storeParameter("InResolution", in.bits);
        rig.storeParameter("OutChannels", out.channels);
        rig.storeParameter("OutResolution", out.bits);
    }
    rig.run([] { machine().drivers().install(adapterPackage()); });
    return rate;
}

WdmRoad::WdmRoad(Rig& rig, AudioDevice& device, uint32_t rate) : mRig(rig) {
    mFormat.driver = "system sound";
    mFormat.rate = rate;
    mFormat.bits = kStreamBits;
    const DeviceNode& node = rig.nodeOf(device);
    try {
        rig.run([&] { openStreams(node, device.audio().shape()); });
    } catch (const Failure&) {
        // The destructor does not run when a constructor throws, so a stream that did open is
        // closed here, inside the rig.
        closeStreams();
        throw;
    }
}

WdmRoad::~WdmRoad() {
    try {
        // A Violation that left the destructor would end the process, so it is reported instead.
        closeStreams();
    } catch (const Violation& found) {
        report(found);
    }
}

void WdmRoad::openStreams(const DeviceNode& node, StreamShape shape) {
    SoundCard* card = SoundCard::below(node);
    if (card == nullptr) {
        // The USB driver gives a device that has failed no children.
        throw Failure(node.children.empty() ? "the device does not work at this speed"
                                            : "the device has no format for system sound");
    }
    if (shape.out.channels != 0) {
        mRender = openStream(*card, SoundStream::Render, mFormat.rate, shape.out.channels);
        // Taken from the stream and not from the shape, as mono has become stereo by now.
        mFormat.outputs = mRender->format().channels;
    }
    if (shape.in.channels != 0) {
        mCapture = openStream(*card, SoundStream::Capture, mFormat.rate, shape.in.channels);
        mFormat.inputs = mCapture->format().channels;
    }
    SoundStream& either = mRender != nullptr ? *mRender : *mCapture;
    // A stereo frame of 24 bits takes 2 * 24 / 8 = 6 bytes, so a framing of 2646 bytes is a period
    // of 441 frames.
    mFormat.periodFrames = either.pin().framingBytes() / (either.format().channels * kStreamBits / 8);
}

void WdmRoad::closeStreams() {
    mRig.run([this] {
        // Either may be empty, for a missing direction or after a failed opening, and reset then
        // does nothing.
        mRender.reset();
        mCapture.reset();
    });
}

// No time passes between the two, so both count their frames from the same block.
void WdmRoad::start(const Programme& programme) {
    mRig.run([&] {
        if (mCapture != nullptr) {
            mCapture->record(
                [this](std::span<const int32_t> frame) { mInput.insert(mInput.end(), frame.begin(), frame.end()); });
        }
        if (mRender != nullptr) {
            // The programme is held by reference and has to outlive the stream.
            mRender->play([&programme](uint64_t frame, uint32_t channel) { return programme.sample(frame, channel); });
        }
    });
}

std::vector<int32_t> WdmRoad::collectInput() {
    std::vector<int32_t> input;
    // The exchange leaves mInput empty, so each frame is handed out once.
    mRig.run([&] { input = std::exchange(mInput, {}); });
    return input;
}

}  // namespace sim
