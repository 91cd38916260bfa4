/*
 * Runs one stream from the options to a verdict. runStream settles the rate against a file to be
 * played, and StreamRun then plugs in the device, opens the road, starts the programme and reads
 * the shape in which the device streams. That shape decides who judges: with inputs, LoopCheck
 * compares what the road collects, and without them the device's own tally is used. Either way the
 * result is an Outcome, which is printed and reduced to true or false.
 */
#include "simulator/host/stream_run.h"

#include <algorithm>
#include <cstdio>

#include "simulator/host/asio_road.h"
#include "simulator/host/failure.h"
#include "simulator/host/loop_check.h"
#include "simulator/host/road_rates.h"
#include "simulator/host/set_up.h"
#include "simulator/host/wdm_road.h"

namespace sim {
namespace {

using namespace std::chrono_literals;

// At 50 ms a step, the 2 s below allow 40 empty polls in a row before awaitInput gives up.
constexpr Duration kStep = 50ms;
constexpr Duration kLongestSilence = 2s;
constexpr uint32_t kDefaultRate = 44100;
constexpr uint32_t kSampleBits = 24;
constexpr double kMsPerSecond = 1000;

// What either check hands to printOutcome. A missing round trip or loss means that it was not
// measured, which is not the same as zero.
struct Outcome {
    std::optional<uint64_t> roundTrip;
    // Of the first frames that were played, those that never came back, or that the device never played.
    std::optional<uint64_t> lostFrames;
    uint64_t checkedSamples = 0;
    uint64_t wrongSamples = 0;
};

// An input whose output the application does not play is silent, but a mono input may be offered twice. What the
// application plays has 24 bits, but a device that sends its own pattern fills every bit that the road carries.
Wiring wiringOf(const StreamShape& shape, const RoadFormat& format) {
    const uint32_t inputs = std::min(shape.in.channels, format.inputs);
    const uint32_t bits = std::min(shape.in.bits, format.bits);
    if (shape.out.channels == 0) {
        return {format.inputs, inputs, 0, bits, false};
    }
    // With 4 inputs on both sides and 2 outputs, 2 inputs are wired and the other 2 must be
    // silent. A mono device on a road with 2 inputs counts as 1 input here, though the frames
    // still have 2 samples.
    const uint32_t wired = std::min({inputs, shape.out.channels, format.outputs});
    return {format.inputs, wired, inputs - wired, std::min({bits, shape.out.bits, kSampleBits})};
}

class StreamRun {
public:
    // The road is opened first, because its format gives the number of outputs to hold the file
    // against and the rate at which the programme is made. The rig and the options are kept by
    // reference and must outlive this object.
    StreamRun(Rig& rig, const Options& options, std::optional<Sound> file) : mRig(rig), mOptions(options) {
        openRoad();
        mFormat = mRoad->format();
        if (file && file->channels > mFormat.outputs) {
            throw Failure("the file has " + std::to_string(file->channels) + " channels, but there are only " +
                          std::to_string(mFormat.outputs) + " outputs");
        }
        mProgramme.emplace(mFormat.rate, options.seconds, std::move(file));
    }

    bool stream() {
        mRoad->start(*mProgramme);
        // The shape is read once and kept. All later choices between the directions rest on this
        // copy.
        mRig.run([this] { mShape = mDevice->audio().shape(); });
        requireLoopForFiles();
        // Opened only after the check above, so that a run refused for want of a direction leaves
        // no recording behind.
        if (!mOptions.record.empty()) {
            mRecording.emplace(mOptions.record, mFormat.rate, mFormat.inputs);
        }
        printSetUp();
        const Outcome outcome = mShape.in.channels != 0 ? checkInputs() : checkOutputs();
        printOutcome(outcome);
        // A run in which nothing was compared is not a success, even though it has no wrong
        // samples.
        return outcome.wrongSamples == 0 && outcome.checkedSamples != 0;
    }

private:
    // Both branches refuse an unsuitable speed or rate before the device is plugged in, and both
    // plug it in before they construct the road.
    void openRoad() {
        const Speed speed = speedOf(mOptions);
        requireSpeed(*mOptions.product, speed);
        if (mOptions.via == Options::Via::Asio) {
            if (mOptions.rate) {
                requireRate(Options::Via::Asio, *mOptions.product, speed, *mOptions.rate);
            }
            // Without a rate in the options, the digital input gets a signal at 44100 Hz, while
            // the road below is still told that none was asked for.
            mDevice = &plugChosenDevice(mRig, mOptions, mOptions.rate.value_or(kDefaultRate));
            mRoad = std::make_unique<AsioRoad>(toString(mOptions.product->id), mOptions.rate);
            return;
        }
        // This must precede the plug, as it stores the stream format and installs the adapter.
        const uint32_t rate = WdmRoad::prepare(mRig, mOptions);
        mDevice = &plugChosenDevice(mRig, mOptions, rate);
        mRoad = std::make_unique<WdmRoad>(mRig, *mDevice, rate);
    }

    // A recording needs inputs. A file needs both directions, since it has to be played and also
    // come back.
    void requireLoopForFiles() const {
        if (mShape.in.channels == 0 && (mProgramme->hasFile() || !mOptions.record.empty())) {
            throw Failure("the device has no inputs in this format, so nothing can come back");
        }
        if (mShape.out.channels == 0 && mProgramme->hasFile()) {
            throw Failure("the device has no outputs in this format, so it cannot play a file");
        }
    }

    Outcome checkInputs() {
        if (mShape.out.channels == 0) {
            // With nothing played there is nothing to come back, so the device is told to make the
            // pattern itself.
            mRig.run([this] { mDevice->audio().sendPattern(); });
        }
        // The sum of both directions, or nothing if the road reports no latency.
        const std::optional<uint32_t> latency =
            mFormat.latency ? std::optional(mFormat.latency->input + mFormat.latency->output) : std::nullopt;
        LoopCheck check(*mProgramme, wiringOf(mShape, mFormat), latency);
        while (!check.isComplete()) {
            // This throws after 2 s without input, so a driver that goes quiet cannot keep the
            // loop waiting.
            const std::vector<int32_t> input = awaitInput();
            const std::span<const int32_t> recorded = check.take(input);
            if (mRecording) {
                mRecording->append(recorded);
            }
        }
        if (mShape.out.channels == 0) {
            // The pattern began in the device and made no round trip, so only the sample counts
            // are passed on.
            return {std::nullopt, std::nullopt, check.checkedSamples(), check.wrongSamples()};
        }
        return {check.roundTrip(), check.lostFrames(), check.checkedSamples(), check.wrongSamples()};
    }

    std::vector<int32_t> awaitInput() {
        // Every call starts with a fresh allowance, so the limit is on one gap in the input and
        // not on the whole run.
        for (Duration waited{}; waited < kLongestSilence; waited += kStep) {
            mRig.sleep(kStep);
            if (std::vector<int32_t> input = mRoad->collectInput(); !input.empty()) {
                return input;
            }
        }
        throw Failure("the driver delivers no input");
    }

    // Without inputs, the device itself compares what it plays with the pattern, from the programme's first frame on:
    // the silence before that frame is the only silence that it may play.
    Outcome checkOutputs() {
        sleepFor(mProgramme->end());
        PatternTally tally;
        mRig.run([&] { tally = mDevice->audio().played(); });
        // The position of the first recognised frame is the number of frames missing before it.
        // With a first position of 10, 990 good frames and no other faults, 990 were played and 10
        // lost, so 10 of 1000 frames are wrong.
        const uint64_t lost = tally.firstPosition.value_or(0);
        const uint64_t played = tally.goodFrames + tally.silentFrames - tally.silenceBeforeFirst + tally.wrongFrames;
        // A jump adds a wrong frame without adding a played one, so that a gap between two good
        // frames still fails the run.
        const uint64_t wrongFrames =
            lost + tally.silentFrames - tally.silenceBeforeFirst + tally.wrongFrames + tally.jumps;
        // The tally counts frames and the Outcome counts samples, hence the factor.
        return {std::nullopt, tally.firstPosition ? std::optional(lost) : std::nullopt,
                (played + lost) * mShape.out.channels, wrongFrames * mShape.out.channels};
    }

    void sleepFor(uint64_t frames) {
        // The fraction of a millisecond is dropped: 44200 frames at 44100 Hz are 1002.27 ms, and
        // the sleep is 1002 ms.
        mRig.sleep(std::chrono::milliseconds(static_cast<int64_t>(milliseconds(frames))));
    }

    double milliseconds(uint64_t frames) const { return static_cast<double>(frames) * kMsPerSecond / mFormat.rate; }

    void printSetUp() const {
        const Product& product = mDevice->product();
        std::printf("device      %s (%s) at %s speed, through %s\n", toString(product.id).c_str(),
                    std::string(toString(product.family)).c_str(), mDevice->speed() == Speed::High ? "high" : "full",
                    mFormat.driver.c_str());
        std::printf("format      %u Hz, %s, %s, periods of %u frames\n", mFormat.rate,
                    describe(streamed(mShape.in, mFormat.inputs), "in").c_str(),
                    describe(streamed(mShape.out, mFormat.outputs), "out").c_str(), mFormat.periodFrames);
        if (const auto latency = mFormat.latency) {
            const uint32_t sum = latency->input + latency->output;
            std::printf("latency     %u frames (%.1f ms) reported: %u in, %u out\n", sum, milliseconds(sum),
                        latency->input, latency->output);
        }
        // Pushes the lines out before the long part of the run, even when the output goes to a
        // pipe or a file.
        std::fflush(stdout);
    }

    // The device may carry more channels than the road takes from it, or fewer, where a mono input is offered twice.
    static StreamShape::Direction streamed(StreamShape::Direction direction, uint32_t roadChannels) {
        direction.channels = std::min(direction.channels, roadChannels);
        return direction;
    }

    static std::string describe(const StreamShape::Direction& direction, const std::string& name) {
        const std::string channels = std::to_string(direction.channels) + " " + name;
        // Gives "2 in at 24 bits", but just "0 in" for a missing direction, whose bits would mean
        // nothing.
        return direction.channels != 0 ? channels + " at " + std::to_string(direction.bits) + " bits" : channels;
    }

    void printOutcome(const Outcome& outcome) const {
        if (outcome.roundTrip) {
            std::printf("round trip  %llu frames (%.1f ms) measured\n", *outcome.roundTrip,
                        milliseconds(*outcome.roundTrip));
        } else {
            const bool hasLoop = mShape.in.channels != 0 && mShape.out.channels != 0;
            std::printf("round trip  none: %s\n", hasLoop ? "nothing came back" : "the device has one direction only");
        }
        if (outcome.lostFrames) {
            std::printf("start       %llu frames lost from the first on\n", *outcome.lostFrames);
        }
        std::printf("samples     %llu wrong of %llu checked\n", outcome.wrongSamples, outcome.checkedSamples);
    }

    Rig& mRig;
    const Options& mOptions;
    // Set by openRoad, and not deleted here.
    AudioDevice* mDevice = nullptr;
    RoadFormat mFormat;
    StreamShape mShape;
    // Stays empty unless the options name a file to record to.
    std::optional<WavWriter> mRecording;

    // The road plays it, and so goes first.
    std::optional<Programme> mProgramme;
    std::unique_ptr<Road> mRoad;
};

}  // namespace

// The options are taken by value because the file's rate is written into them.
bool runStream(Options options) {
    std::optional<Sound> file;
    if (!options.play.empty()) {
        file = readWav(options.play);
        if (options.rate && *options.rate != file->rate) {
            throw Failure(options.play.string() + " is at " + std::to_string(file->rate) +
                          " Hz, and plays only at its own rate, not at " + std::to_string(*options.rate) + " Hz");
        }
        // From here on the file's rate counts as asked for, so that a road which cannot run at it
        // refuses.
        options.rate = file->rate;
    }
    Rig rig;
    // The StreamRun is a temporary that dies at the end of this statement, so its road is closed
    // before the rig shuts down.
    const bool flawless = StreamRun(rig, options, std::move(file)).stream();
    rig.shutDown();
    return flawless;
}

}  // namespace sim
