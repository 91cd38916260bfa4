/*
 * Runs the installed ASIO driver as a host would and moves samples between it and the caller. The
 * constructor settles the rate, reads the format that follows from it and creates the buffers.
 * After start, the driver's callback reaches the object through a global pointer, fills the
 * outputs from the programme and queues the inputs as interleaved frames. collectInput takes that
 * queue away; it is shared between the two sides, and a mutex guards it.
 */
#include "simulator/host/asio_road.h"

#include <utility>

#include "simulator/host/failure.h"
#include "simulator/host/road_rates.h"

namespace sim {
namespace {

AsioRoad* gRoad = nullptr;

// What a host may ask for.
constexpr uint32_t kAsioRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};

// The driver's samples are ASIOSTInt32LSB.
constexpr uint32_t kAsioSampleBits = 32;

void require(ASIOError result, const char* call) {
    if (result != ASE_OK) {
        throw Failure(std::string("the ASIO driver answered ") + call + " with error " + std::to_string(result));
    }
}

int32_t* samplesOf(const ASIOBufferInfo& channel, int32_t half) {
    return static_cast<int32_t*>(channel.buffers[half]);
}

}  // namespace

AsioRoad::AsioRoad(const std::string& device, std::optional<uint32_t> rate) {
    if (mDriver->init(nullptr) != ASIOTrue) {
        throw Failure("the ASIO driver cannot be initialised");
    }
    if (rate) {
        // The rate is set before the format is read, so that the format shows what the driver
        // really took. A refusal for want of a clock gets a message of its own, which lists the
        // rates that would work.
        const ASIOError result = mDriver->setSampleRate(*rate);
        if (result == ASE_NoClock) {
            throw Failure("the ASIO driver cannot run " + device + " at " + std::to_string(*rate) + " Hz; " +
                          offeredRates());
        }
        require(result, "setSampleRate");
    }
    readFormat();
    createBuffers();
    gRoad = this;
}

std::string AsioRoad::offeredRates() const {
    std::vector<uint32_t> rates;
    for (const uint32_t rate : kAsioRates) {
        if (mDriver->canSampleRate(rate) == ASE_OK) {
            rates.push_back(rate);
        }
    }
    return rates.empty() ? "it offers no rate" : "it offers " + describeRates(rates);
}

AsioRoad::~AsioRoad() {
    // The driver has to stop before the pointer is cleared, because its callback uses gRoad
    // without a check. The results are ignored, as a destructor has nobody to tell.
    mDriver->stop();
    mDriver->disposeBuffers();
    gRoad = nullptr;
}

void AsioRoad::readFormat() {
    char name[kAsioNameSize]{};
    ASIOSampleRate rate = 0;
    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t preferredSize = 0;
    int32_t unused = 0;
    mDriver->getDriverName(name);
    require(mDriver->getSampleRate(&rate), "getSampleRate");
    require(mDriver->getChannels(&inputs, &outputs), "getChannels");
    // The smallest and largest sizes and the granularity all land in one variable, since only the
    // preferred size is used.
    require(mDriver->getBufferSize(&unused, &unused, &preferredSize, &unused), "getBufferSize");
    mFormat.driver = name;
    mFormat.rate = static_cast<uint32_t>(rate);
    mFormat.inputs = inputs;
    mFormat.outputs = outputs;
    mFormat.periodFrames = preferredSize;
    mFormat.bits = kAsioSampleBits;
}

void AsioRoad::createBuffers() {
    for (const auto& [isInput, count] : {std::pair(ASIOTrue, mFormat.inputs), std::pair(ASIOFalse, mFormat.outputs)}) {
        for (uint32_t channel = 0; channel < count; ++channel) {
            // Input c sits at index c and output c at inputs + c. onBufferSwitch relies on this
            // order.
            mBuffers.push_back({.isInput = isInput, .channelNum = static_cast<int32_t>(channel)});
        }
    }
    mCallbacks.bufferSwitch = [](int32_t half, ASIOBool) { gRoad->onBufferSwitch(half); };

    // A driver that asks for a reset or changes the rate has broken the stream, which the check will show.
    mCallbacks.sampleRateDidChange = [](ASIOSampleRate) {};
    mCallbacks.asioMessage = [](int32_t selector, int32_t, void*, double*) -> int32_t {
        // No time-info callback is set here, so the driver must be told to use the plain
        // bufferSwitch. Every other question is answered with yes.
        return selector == kAsioSupportsTimeInfo ? ASIOFalse : ASIOTrue;
    };
    require(mDriver->createBuffers(mBuffers.data(), mBuffers.size(), mFormat.periodFrames, &mCallbacks),
            "createBuffers");

    int32_t input = 0;
    int32_t output = 0;
    // An ASIO driver's latencies depend on the buffer size, so they are asked for once the buffers
    // exist.
    require(mDriver->getLatencies(&input, &output), "getLatencies");
    mFormat.latency = RoadFormat::Latency{static_cast<uint32_t>(input), static_cast<uint32_t>(output)};
}

void AsioRoad::start(const Programme& programme) {
    // This comes first because the driver may ask for samples before its start returns. Only the
    // address is kept, so the programme must outlive the streaming.
    mProgramme = &programme;
    require(mDriver->start(), "start");
}

std::vector<int32_t> AsioRoad::collectInput() {
    // Messages are dispatched before the lock is taken, so a callback run by one of them could
    // still take the mutex.
    dispatchMessages();
    const std::scoped_lock lock(mInputMutex);
    return std::exchange(mInput, {});
}

void AsioRoad::onBufferSwitch(int32_t half) {
    // From the last channel down, since the one that pads an odd count shares the first one's buffer.
    for (uint32_t channel = mFormat.outputs; channel-- > 0;) {
        int32_t* samples = samplesOf(mBuffers[mFormat.inputs + channel], half);
        for (uint32_t frame = 0; frame < mFormat.periodFrames; ++frame) {
            samples[frame] = mProgramme->sample(mFramesPlayed + frame, channel);
        }
    }
    // The count moves on only after all channels are filled, so that each of them starts at the
    // same frame of the programme.
    mFramesPlayed += mFormat.periodFrames;

    const std::scoped_lock lock(mInputMutex);
    for (uint32_t frame = 0; frame < mFormat.periodFrames; ++frame) {
        for (uint32_t channel = 0; channel < mFormat.inputs; ++channel) {
            mInput.push_back(samplesOf(mBuffers[channel], half)[frame]);
        }
    }
}

}  // namespace sim
