// The COM object that an ASIO host creates and drives. It answers from its copy of the current device's stream state,
// owns the channel buffers, the device manager and the timestamp filter, and runs the host's callbacks.
//
// The host calls it from its own threads, and the current device from its buffer-switch thread. Nothing is locked:
// `stop` clears the started flag before it stops the device, so a switch that begins later does nothing, and one that
// is under way finishes on buffers that stay allocated.
//
// A host may release the object while it handles a message from it, or behind a message box or the panel. So every
// entry that can lead to one of those holds a reference of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "asio/driver/asio_buffer_set.h"
#include "asio/driver/asio_registry.h"
#include "asio/driver/format_choice.h"
#include "asio/driver/private_requests.h"
#include "asio/driver/zk_device_manager.h"
#include "asio/driver/zk_timestamp_filter.h"
#include "platform/asio.h"
#include "platform/com_base.h"
#include "shared/stream_state.h"

class ControlPanel;

class ZkAsioDriver final : public IASIO, public CUnknown {
public:
    // Touches no device.
    explicit ZkAsioDriver(IUnknown* outer);

    HRESULT QueryInterface(REFIID id, void** result) noexcept override { return ownerQueryInterface(id, result); }
    ULONG AddRef() noexcept override { return ownerAddRef(); }
    ULONG Release() noexcept override { return ownerRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID id, void** result) override;

    // --- Life and plain answers (zk_asio_driver.cpp) ---

    // Succeeds without hardware too.
    ASIOBool init(void* systemHandle) override;
    ASIOError start() override;
    ASIOError stop() override;

    void getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char* text) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) override;
    ASIOError future(int32_t selector, void* parameter) override;

    // Null before init.
    ZkDeviceManager* deviceManager() const { return mManager.get(); }
    ZkWinDevice* currentDevice() const { return mManager ? mManager->currentDevice() : nullptr; }
    const AsioRegistry& settings() const { return mSettings; }
    const StreamState& streamState() const { return mState; }
    ZkTimestampFilter& timestampFilter() { return mTimestampFilter; }

    // False if the current device refuses.
    bool startDevice();

    // --- Channels and buffers (channel_buffers.cpp) ---

    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) override;
    ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;

    // --- Rates and latencies (rates_and_latencies.cpp) ---

    ASIOError canSampleRate(ASIOSampleRate rate) override;
    ASIOError getSampleRate(ASIOSampleRate* rate) override;
    ASIOError setSampleRate(ASIOSampleRate rate) override;
    ASIOError getLatencies(int32_t* input, int32_t* output) override;

    // What the current device would have in a mode and at a rate, in frames. Answers the buffer size.
    uint32_t computeLatencies(uint32_t mode, uint32_t rate, uint32_t& inputLatency, uint32_t& outputLatency,
                              uint32_t& bufferSize) const;
    // With a period of 0, that of the mode.
    StreamState plannedState(uint32_t mode, uint32_t rate, uint32_t period = 0) const;
    // True if the host did not take the news and has been asked to reset.
    bool updateLatencies(bool notify);

    // --- The buffer switch (buffer_switch.cpp), which allocates nothing and takes no lock ---

    void serviceBufferSwitches(uint32_t availableFrames);
    void bufferSwitch(ZkWinDevice& device);
    ASIOError outputReady() override;

    // --- Reactions to the device manager (device_changes.cpp) ---

    void onCurrentDeviceChanged(bool quiet);
    void resumeOnDevice();

    // For a device that has come back from a broken stream or a change of mode, and would wait for a host that does not
    // know that it has stopped: starts again, unless the host has just been asked to reset because the device came
    // back with other buffers or another rate.
    void resumeAfterDeviceReset();
    // The same for a product that its driver object starts again with the buffers that the host has, where they still
    // fit.
    void restartAfterDeviceReset();
    void onSampleRateChanged(ZkWinDevice& device, uint32_t rate);

    // Unless quiet, tells the user when the host will not reset.
    void askHostForReset(bool quiet);

    // --- The control panel (panel_commands.cpp) ---

    ASIOError controlPanel() override;
    void refreshPanel();
    void onDeviceListChanged();

    // --- Private selectors of `future` (private_requests.cpp) ---

    void applyPrivateFormat(const StreamFormat* format);
    ASIOError privateRequest(ZkAsioPrivateRequest* request);

private:
    // The host's side of one direction.
    struct Channels {
        AsioBufferSet buffers;
        std::vector<int32_t> active;
    };

    ~ZkAsioDriver() override;

    void initialise();
    void loadLastChannelCounts();
    bool readDeviceState();
    void explainFailedStart();
    void resetTimestamps();
    ASIOError setInputMonitor(const ASIOInputMonitor* monitor);
    bool canMonitorInput() const;

    int32_t reportedChannels(bool input) const;
    static bool haveSameBuffers(const StreamState& first, const StreamState& second);
    // Whether the host's buffers still stream on what the device has now.
    bool hostBuffersFit(const StreamState& device) const;
    StreamState stateForPeriod(const StreamState& device, uint32_t period) const;
    ASIOError prepareBuffers(std::span<ASIOBufferInfo> infos, ASIOCallbacks& callbacks, uint32_t period);
    bool activateChannel(ASIOBufferInfo& info);

    bool runsAt(uint32_t rate) const;
    // A rate but this one, at which setSampleRate would choose a format for the device.
    std::optional<uint32_t> otherRateWithFormat(const ZkWinDevice& device, uint32_t rate);
    void planLeads();
    uint32_t leadAt(uint32_t rate) const;
    ASIOError changeRate(ZkWinDevice& device, uint32_t rate);

    bool awaitOutputReady() const;
    void callHost(int32_t half);

    ASIOError runControlPanel();
    void applyPanelChoices(const ControlPanel& panel);
    void stopForRestart();
    void restartWithFormat(ZkWinDevice& device, const StreamFormat& format);

    void setAlternateBufferSwitch(AlternateBufferSwitch function, void* context);
    ASIOError selectDeviceByInstance(uint32_t instance);
    ASIOError getBufferSizeOfMode(uint32_t mode, int32_t& frames) const;
    ASIOError changePerformanceMode(uint32_t mode);

    // Answers 0 if the host takes no messages.
    int32_t messageHost(int32_t selector) const;
    static void showRestartMessage();

    StreamState mState;
    uint32_t mInputLatency = 0;
    uint32_t mOutputLatency = 0;

    AsioRegistry mSettings;
    ZkString mLastVendor;
    ZkString mLastProduct;
    std::array<char, kAsioErrorMessageSize> mErrorText{};

    // The owner window of the panel, and the panel's own while it is shown.
    void* mSystemHandle = nullptr;
    std::atomic<HWND> mPanelWindow = nullptr;

    bool mInitialised = false;
    std::atomic<bool> mStarted = false;

    // What getBufferSize answered last. A host may read it, then set a rate at which the mode has another buffer, and
    // still create its buffers with what it read.
    std::atomic<uint32_t> mOfferedBufferSize = 0;

    // Nothing clears this: the host has to make a new driver object.
    std::atomic<bool> mRestartNeeded = false;

    // The last change of device left the host's buffers or rate behind. New buffers clear it.
    std::atomic<bool> mDeviceOutgrewBuffers = false;
    // Worse, the host's buffers would not even stream on it: the rate is another, or the device's lead is too short for
    // the host's periods. New buffers clear it.
    std::atomic<bool> mHostBuffersUnfit = false;

    // Null without buffers.
    std::atomic<const ASIOCallbacks*> mCallbacks = nullptr;
    std::atomic<bool> mHostSupportsTimeInfo = false;
    std::atomic<AlternateBufferSwitch> mAlternateBufferSwitch = nullptr;
    std::atomic<void*> mAlternateContext = nullptr;

    ZkTimestampFilter mTimestampFilter;

    // Another client's rate restarts the stream at once, but we hear of it only later, through a message. Until then
    // the buffer switch takes the lead that the device gives the host's buffers at the rate of its capture: the old
    // lead would bring gaps at a higher rate, and a change of lead a second loss. 0 where the host's buffers would not
    // fit.
    std::array<std::atomic<uint32_t>, kSampleRates.size()> mLeadsByRate{};
    std::atomic<ASIOSampleRate> mLastReportedRate = 0;

    Channels mInputs{AsioBufferSet(false), {}};
    Channels mOutputs{AsioBufferSet(true), {}};
    std::atomic<int32_t> mCurrentHalf = 0;

    // A host's first outputReady only asks whether we want it; a later one from inside a switch shows that it uses it.
    std::atomic<bool> mOutputReady = false;
    std::atomic<bool> mOutputReadyProbed = false;
    std::atomic<bool> mHostUsesOutputReady = false;
    // Many hosts leave a switch untouched until they know that they run, which is once start() has returned. The next
    // switch waits for the output of the one before only if the host knew by then.
    std::atomic<bool> mStartReturned = false;
    std::atomic<bool> mPreviousOutputAwaited = false;

    // Last, so that the devices' threads have ended before anything that they use is destroyed.
    std::unique_ptr<ZkDeviceManager> mManager;
};
