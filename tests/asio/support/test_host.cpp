/*
 * Plays the part of an ASIO host: it creates buffers, answers the driver's callbacks and records
 * what comes in. With each served buffer switch it stores the input and writes the next stretch of
 * a known pattern to the outputs, both under the same running frame number. echo later finds each
 * stored sample's place in that pattern and derives the delay from the two. The mutex guards the
 * record, which the callbacks fill while a test reads it.
 */
#include "tests/asio/support/test_host.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#include "simulator/devices/pattern.h"

namespace test {
namespace {

// ASIO callbacks carry no pointer to their host, so they find it here. Only one TestHost can
// therefore be served at a time.
TestHost* gHost = nullptr;

std::vector<int32_t> firstChannels(int32_t count) {
    std::vector<int32_t> channels(count);
    std::iota(channels.begin(), channels.end(), 0);
    return channels;
}

// For each sample of a channel's pattern, its place in the period.
std::map<int32_t, uint32_t> placesInPattern(int32_t channel, uint32_t bits) {
    std::map<int32_t, uint32_t> places;
    for (uint32_t place = 0; place < sim::kPatternPeriod; ++place) {
        // A value that occurred twice would keep its last place only, so delays are clear only if
        // a period does not repeat a value.
        places[sim::patternSample(place, channel, bits)] = place;
    }
    return places;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Echo& echo) {
    return out << "delays " << testing::PrintToString(echo.delays) << ", " << echo.silentFrames << " silent frames in "
               << echo.gaps << " gaps, " << echo.wrongFrames << " wrong";
}

TestHost::TestHost(void* systemHandle, sim::AsioDriver driver) : mDriver(std::move(driver)) {
    // Set before init, so that a callback finds the host from the start.
    gHost = this;
    mCallbacks.bufferSwitch = [](int32_t half, ASIOBool) { gHost->onBufferSwitch({half, {}}); };
    mCallbacks.bufferSwitchTimeInfo = [](ASIOTime* time, int32_t half, ASIOBool) -> ASIOTime* {
        gHost->onBufferSwitch({half, time->timeInfo});
        return nullptr;
    };
    mCallbacks.sampleRateDidChange = [](ASIOSampleRate newRate) { gHost->rateMessages.push_back(newRate); };
    mCallbacks.asioMessage = [](int32_t selector, int32_t, void*, double*) { return gHost->onMessage(selector); };
    EXPECT_EQ(mDriver->init(systemHandle), ASIOTrue);
}

TestHost::~TestHost() {
    // Has to come first, as a callback during the release still goes through gHost.
    release();
    gHost = nullptr;
}

int32_t TestHost::inputs() const {
    int32_t count = 0;
    int32_t other = 0;
    mDriver->getChannels(&count, &other);
    return count;
}

int32_t TestHost::outputs() const {
    int32_t count = 0;
    int32_t other = 0;
    mDriver->getChannels(&other, &count);
    return count;
}

int32_t TestHost::bufferSize() const {
    int32_t preferred = 0;
    int32_t other = 0;
    mDriver->getBufferSize(&other, &other, &preferred, &other);
    return preferred;
}

ASIOSampleRate TestHost::rate() const {
    ASIOSampleRate current = 0;
    mDriver->getSampleRate(&current);
    return current;
}

std::pair<int32_t, int32_t> TestHost::latencies() const {
    std::pair<int32_t, int32_t> frames;
    mDriver->getLatencies(&frames.first, &frames.second);
    return frames;
}

ASIOError TestHost::createBuffers(const std::vector<int32_t>& inputChannels, const std::vector<int32_t>& outputChannels,
                                  std::optional<int32_t> size) {
    mBuffers.clear();
    for (const int32_t channel : inputChannels) {
        mBuffers.push_back({ASIOTrue, channel});
    }
    for (const int32_t channel : outputChannels) {
        mBuffers.push_back({ASIOFalse, channel});
    }
    // onBufferSwitch copies this many frames per buffer, so it must be the size that the driver is
    // given.
    mPeriod = size ? *size : bufferSize();
    return mDriver->createBuffers(mBuffers.data(), mBuffers.size(), mPeriod, &mCallbacks);
}

ASIOError TestHost::createBuffers() {
    return createBuffers(firstChannels(inputs()), firstChannels(outputs()));
}

ASIOError TestHost::createBuffersAndStart() {
    const ASIOError result = createBuffers();
    return result == ASE_OK ? mDriver->start() : result;
}

std::vector<BufferSwitch> TestHost::switches() const {
    const std::scoped_lock lock(mMutex);
    return mSwitches;
}

Echo TestHost::echo(int32_t channel, uint32_t bits) const {
    const std::map<int32_t, uint32_t> places = placesInPattern(channel, bits);
    const std::scoped_lock lock(mMutex);
    Echo result;
    const auto input = mInput.find(channel);
    if (input == mInput.end()) {
        return result;
    }
    // The frame number of the first sample kept, which forgetInput moves along.
    uint64_t frame = mFirstKeptFrame;
    bool silent = false;
    for (const int32_t sample : input->second) {
        // Counts only the start of a run of zeros: 0, 0, x, 0 makes two gaps and three silent
        // frames. The pattern is not consulted for a zero.
        result.gaps += sample == 0 && !silent ? 1 : 0;
        silent = sample == 0;
        if (sample == 0) {
            ++result.silentFrames;
        } else if (const auto place = places.find(sample); place == places.end()) {
            ++result.wrongFrames;
        } else if (const uint32_t delay = (frame + sim::kPatternPeriod - place->second) % sim::kPatternPeriod;
                   result.delays.empty() || result.delays.back() != delay) {
            // Noted only when it changes: 40, 40, 41, 40 becomes 40, 41, 40, so a steady stream
            // leaves one entry. Frame 3 holding the period's last but one place gives 5, as adding
            // the period keeps the difference from going below zero. Delays are thus known only
            // within one period.
            result.delays.push_back(delay);
        }
        ++frame;
    }
    return result;
}

void TestHost::forgetInput() {
    const std::scoped_lock lock(mMutex);
    mInput.clear();
    // Keeps later samples numbered like the output. Starting from zero would shift the delays that
    // echo finds.
    mFirstKeptFrame = mFrames;
}

void TestHost::onBufferSwitch(const BufferSwitch& event) {
    // Read once, so that a change during this switch counts from the next one.
    const Serving now = serving;
    if (now != Serving::Nothing) {
        const std::scoped_lock lock(mMutex);
        mSwitches.push_back(event);
        for (const ASIOBufferInfo& buffer : mBuffers) {
            auto* samples = static_cast<int32_t*>(buffer.buffers[event.half]);
            if (buffer.isInput == ASIOTrue) {
                mInput[buffer.channelNum].insert(mInput[buffer.channelNum].end(), samples, samples + mPeriod);
                continue;
            }
            for (int32_t frame = 0; frame < mPeriod; ++frame) {
                samples[frame] = now == Serving::Pattern ? sim::patternSample(mFrames + frame, buffer.channelNum) : 0;
            }
        }
        // Stands still while nothing is served, so the pattern resumes where it stopped.
        mFrames += mPeriod;
        if (declaresOutputReady) {
            mDriver->outputReady();
        }
    }
    // Counts from 0 and includes the switches that were not served. The lock is released by now,
    // so inCallback may call switches, echo or forgetInput, which take it themselves.
    const size_t number = mSwitchCount++;
    if (inCallback) {
        inCallback(number);
    }
}

int32_t TestHost::onMessage(int32_t selector) {
    if (selector == kAsioSupportsTimeInfo) {
        return supportsTimeInfo ? ASIOTrue : ASIOFalse;
    }
    // Requests are counted even if the answer below refuses them.
    resetRequests += selector == kAsioResetRequest ? 1 : 0;
    latencyMessages += selector == kAsioLatenciesChanged ? 1 : 0;
    if (selector == kAsioResetRequest && onResetRequest) {
        onResetRequest();
    }
    // With only acceptsLatencyMessages off, a reset request is still accepted and a latency change
    // is refused.
    const bool accepted = acceptsMessages && (acceptsLatencyMessages || selector != kAsioLatenciesChanged);
    return accepted ? ASIOTrue : ASIOFalse;
}

}  // namespace test
