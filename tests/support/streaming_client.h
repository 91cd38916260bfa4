// A process that streams as the ASIO driver does: it maps the capture ring, attaches a block of its own, and has a
// thread that the driver wakes to trade one period of capture for one of playback.
//
// It plays the simulator's pattern unless told otherwise, and checks all that it captures against that pattern. Destroy
// it before the machine; its process exits then, with whatever it still has open.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shared/client_sm.h"
#include "simulator/devices/pattern.h"
#include "simulator/kernel/clock.h"
#include "simulator/kernel/process.h"
#include "tests/support/device_handle.h"

namespace test {

enum class Wake { Apc, Event };

class StreamingClient {
public:
    // Gives a left-justified sample for each stream position and each output.
    using Signal = std::function<int32_t(uint64_t frame, uint32_t channel)>;

    // Opens both handles on the device interface and maps the capture ring. Its process runs as an ordinary user unless
    // the token says otherwise.
    explicit StreamingClient(const std::string& path, Wake wake = Wake::Apc, sim::Token token = {});
    ~StreamingClient();

    sim::Process& process() { return mProcess; }
    DeviceHandle& device() { return mDevice; }
    DeviceHandle& io() { return mIo; }
    ClientSM& block() { return *mBlock; }
    const AudioSM& captureRing() const { return mShared->captureRing; }

    // --- Streaming ---

    // Takes the period and the latency from the device's present state. Throws when the driver refuses.
    void start();
    // The two halves of that: the driver starts the stream at the first, and takes the client in after the second.
    NTSTATUS attach();
    void becomeReady();
    // Ends the thread and detaches.
    void stop();
    // Dies without a word to the driver.
    void exit() { mProcess.exit(); }

    // The thread hangs for this long at its next wake, and then catches up.
    void stall(sim::Duration duration) { mStall = duration; }

    void play(Signal signal) { mSignal = std::move(signal); }
    void playConstant(int32_t sample);

    // --- What it has seen ---

    // As it was at the attach.
    const StreamState& state() const { return mState; }
    // How the capture compares with the pattern at the input's resolution.
    const sim::PatternTally& captured() const { return mChecker.tally(); }
    // Checks at fewer bits instead, as a 32-bit input needs when it is fed from the 24-bit playback.
    void expectBits(uint32_t bits) { mExpectedBits = bits; }
    // In frames, while the client's own pattern comes back through a loop.
    uint32_t roundTrip() const;
    size_t switches() const { return mSwitches; }

    // Each start, judged from its first switch: the stream position of the first frame played, and how all the capture
    // since then compares with the pattern on the inputs that a loop feeds. Through a loop, that capture is silent
    // until the echo of the first frame.
    struct Start {
        uint32_t wiredChannels = 0;
        std::optional<uint32_t> firstPlayed;
        sim::PatternChecker capture;
    };
    const Start& lastStart() const { return mStart; }
    // The most capture that lay beyond the period that it read, at any switch. A client that is woken a pass late stays
    // that far behind.
    uint32_t mostInputBeyondPeriod() const { return mMostInputBeyondPeriod; }
    size_t overruns() const { return mOverruns; }
    // Forgets the tally and the two counts, such as those of a stream's first moments.
    void resetStatistics();

    // Keeps every sample captured from now on, interleaved.
    void startRecording();
    const std::vector<int32_t>& recording() const { return mRecording; }

    sim::Thread& thread() { return mProcess.thread(mThread); }

private:
    static void NTAPI onApc(void* context, void* argument1, void* argument2);

    void runThread();
    void onWake();
    uint32_t availableInput();
    void switchBuffers();
    void capture(uint32_t& position);
    void render(uint32_t position);

    sim::Process mProcess;
    DeviceHandle mDevice;
    DeviceHandle mIo;
    const Wake mWake;
    const ZkDriverSMShared* mShared = nullptr;
    ClientSM* mBlock;

    HANDLE mThread = nullptr;
    HANDLE mWakeEvent = nullptr;
    bool mStopping = false;
    sim::Duration mStall = {};

    StreamState mState;
    Signal mSignal;
    std::vector<int32_t> mBuffer;
    uint32_t mExpectedBits = 0;
    sim::PatternChecker mChecker;
    Start mStart;
    size_t mSwitches = 0;
    size_t mOverruns = 0;
    uint32_t mMostInputBeyondPeriod = 0;
    bool mIsRecording = false;
    std::vector<int32_t> mRecording;
};

}  // namespace test
