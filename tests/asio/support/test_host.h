// An ASIO host whose habits a test chooses. It plays the test pattern on its outputs and keeps all that it is given.
//
// ASIO's callbacks carry no context, so there is one at a time; a second client is a plain sim::AsioDriver.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "simulator/host/installed_driver.h"

namespace test {

struct BufferSwitch {
    int32_t half = 0;

    // Without flags if the plain callback was called.
    AsioTimeInfo time;
};

// How an input compares with what the host has played on the output of the same number.
struct Echo {
    // The pattern came back whole, with one delay.
    bool isFlawless() const { return delays.size() == 1 && silentFrames == 0 && wrongFrames == 0; }

    // In frames, one for each stretch.
    std::vector<uint32_t> delays;
    size_t silentFrames = 0;
    // Runs of silence.
    size_t gaps = 0;
    size_t wrongFrames = 0;
};

std::ostream& operator<<(std::ostream& out, const Echo& echo);

class TestHost {
public:
    // Initialises the driver.
    explicit TestHost(void* systemHandle = nullptr, sim::AsioDriver driver = sim::createInstalledDriver());
    ~TestHost();

    IASIO* operator->() const { return mDriver.get(); }
    void release() { mDriver.reset(); }

    // --- Habits, to be set before they matter ---

    bool supportsTimeInfo = true;
    bool acceptsMessages = true;
    // Some hosts answer every message but this one.
    bool acceptsLatencyMessages = true;

    // What the callback does with the buffers. A host that leaves them untouched neither plays nor keeps anything, and
    // does not declare its output ready.
    enum class Serving : uint8_t { Pattern, Silence, Nothing };
    std::atomic<Serving> serving = Serving::Pattern;
    // Calls outputReady at the end of each callback that it serves.
    bool declaresOutputReady = false;

    // Runs at the end of each callback, with the number of callbacks before it.
    std::function<void(size_t number)> inCallback;

    // Runs before the host answers a request for a reset.
    std::function<void()> onResetRequest;

    // --- Short forms of the driver's calls ---

    int32_t inputs() const;
    int32_t outputs() const;
    int32_t bufferSize() const;
    ASIOSampleRate rate() const;
    std::pair<int32_t, int32_t> latencies() const;

    // With the size that getBufferSize answers now, unless one is given.
    ASIOError createBuffers(const std::vector<int32_t>& inputChannels, const std::vector<int32_t>& outputChannels,
                            std::optional<int32_t> size = std::nullopt);

    // For all channels.
    ASIOError createBuffers();
    ASIOError createBuffersAndStart();

    const std::vector<ASIOBufferInfo>& buffers() const { return mBuffers; }

    // --- What the driver has done ---

    size_t switchCount() const { return mSwitchCount; }
    std::vector<BufferSwitch> switches() const;

    // The input since the last forgetInput.
    Echo echo(int32_t channel = 0, uint32_t bits = 24) const;
    void forgetInput();

    int32_t resetRequests = 0;
    int32_t latencyMessages = 0;
    std::vector<ASIOSampleRate> rateMessages;

private:
    void onBufferSwitch(const BufferSwitch& event);
    int32_t onMessage(int32_t selector);

    sim::AsioDriver mDriver;
    ASIOCallbacks mCallbacks;
    std::vector<ASIOBufferInfo> mBuffers;
    int32_t mPeriod = 0;
    std::atomic<size_t> mSwitchCount = 0;

    mutable std::mutex mMutex;
    std::vector<BufferSwitch> mSwitches;
    uint64_t mFrames = 0;
    uint64_t mFirstKeptFrame = 0;
    std::map<int32_t, std::vector<int32_t>> mInput;
};

}  // namespace test
