// The client of one device of the USB driver: two handles on its interface, a view of its capture ring, a playback
// ring of our own, a thread that the driver wakes once per period and a thread that fetches its notifications.
//
// The device manager's list owns it. A named mutex serialises opening, closing, starting and stopping across all
// processes; the rings are shared with the driver without any lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "asio/driver/asio_buffer_set.h"
#include "asio/driver/device_handle.h"
#include "asio/driver/mutex.h"
#include "asio/driver/wake_thread.h"
#include "asio/driver/zk_device_proxy.h"
#include "asio/driver/zk_stopwatch.h"
#include "shared/client_sm.h"
#include "shared/device_properties.h"
#include "shared/driver_shared_memory.h"

class ZkAsioDriver;

// Messages to the device manager's window, with the device in lParam.
constexpr UINT kDeviceResetMessage = WM_USER + 1;
constexpr UINT kRateChangedMessage = WM_USER + 2;  // The new rate is in wParam.
constexpr UINT kRefreshPanelMessage = WM_USER + 3;

// A 32-bit process cannot take the driver's APCs and is woken by events instead.
bool runsUnderWow64();

class ZkWinDevice final : public ZkDeviceProxy {
public:
    enum class Closing { KeepDeviceHandle, Everything };

    ZkWinDevice(HWND managerWindow, const char* interfacePath, uint32_t instance);
    ~ZkWinDevice() override { close(Closing::Everything); }

    // --- Handles and requests (zk_win_device.cpp) ---

    // A USB driver of another version is reported to the user and leaves the device attached, but closed.
    bool attach() override;
    bool open() override;
    void close(Closing closing);
    bool isOpen() const override { return mDeviceHandle.isOpen() && mIoHandle.isOpen(); }
    HANDLE deviceHandle() const override { return mDeviceHandle.get(); }

    // The handles lead to a device that was unplugged. They stay dead even if it has come back.
    bool hasLeft() const;

    bool readSelectors(SelectorsRecord& record) const override;
    bool writeSelectors(SelectorsRecord& record) override;
    uint32_t groupPeerCount() const override;
    uint32_t fileCount() const override;
    ASIOError readInterruptByte(uint8_t* value) const override;
    uint32_t reservedValue() const override { return 0; }

    // The state is zeroed first.
    bool readStreamState(StreamState& state) const;
    bool sendPropertyRequest(DevicePropertyRequest& request) const;

    // Both answer the mode in force, or 0 if the request fails.
    uint32_t getPerformanceMode() const;
    uint32_t setPerformanceMode(uint32_t mode);

    // --- Formats (device_formats.cpp) ---

    bool supportsRate(uint32_t rate) const;

    // `changed` tells whether anything but the rate differs from the device's format.
    bool chooseStreamFormat(uint32_t rate, bool& changed, StreamFormat& format, const AsioRegistry& settings) const;

    // Stops streaming and reads the device's new state, unless the device has that format already.
    bool writeStreamFormat(const StreamFormat& format, const AsioRegistry& settings, StreamState& state);

    // --- Streaming (device_streaming.cpp) ---

    // Starts with a driver object and a state, stops with neither. May be called from inside a buffer switch.
    bool setStreaming(ZkAsioDriver* driver, const StreamState* state);

    // --- The rings (device_rings.cpp), on the buffer-switch thread ---

    // What the USB driver streams at now, which it may have changed before it tells us. 0 without its memory.
    uint32_t captureRate() const;

    // Skips what the capture ring has lost to a reader that fell too far behind.
    uint32_t availableInputFrames();

    // A buffer switch pulls one period, then pushes either the host's output or silence for it.
    void pullInput(AsioBufferSet& inputs, uint32_t half);
    void pushOutput(AsioBufferSet& outputs, uint32_t half, uint32_t writeOffset);
    void pushSilence(AsioBufferSet& outputs, uint32_t writeOffset);

private:
    void readName(uint32_t code, ZkString& name) const;
    bool mapSharedMemory();
    void checkInterfaceVersion();
    uint32_t requestProperty(uint32_t code, uint32_t value) const;

    bool attachFile(bool enable);
    void startBufferSwitchThread();
    void stopBufferSwitchThread();
    static void bufferSwitchThreadMain(void* device);
    static void bufferSwitchApc(void* device);
    void onBufferSwitch();

    // --- Notifications (device_notifications.cpp) ---

    void startNotifyThread();
    void stopNotifyThread();
    static void notifyThreadMain(void* device);
    static void notifyApc(void* device);
    void onNotify();
    void reportChangedRate() const;
    void postToManager(UINT message, WPARAM value) const;

    void resetClientSM(uint32_t periodFrames);
    std::optional<uint32_t> inputPosition() const;
    bool advanceInput(uint32_t position, uint32_t frames);
    void writePeriod(AsioBufferSet& outputs, uint32_t writeOffset);

    HWND mManagerWindow = nullptr;
    ZkString mInterfacePath;
    Mutex mMutex;

    // The handle without a file name, and the "\IO" handle of a real-time client.
    DeviceHandle mDeviceHandle;
    DeviceHandle mIoHandle;

    // The driver takes the view away when the device handle closes.
    const ZkDriverSMShared* mDriverMemory = nullptr;
    ClientSM m_cSharedMemory{};

    // Where we last moved the capture position to. Any other value there is the driver's: it has started anew.
    std::optional<uint32_t> mOwnInputPosition;

    std::atomic<ZkAsioDriver*> mStreamingDriver = nullptr;

    // The driver has accepted m_cSharedMemory.
    std::atomic<bool> mStreaming = false;
    ZkStopwatch mStopwatch;

    WakeThread mBufferSwitchThread{runsUnderWow64()};
    WakeThread mNotifyThread{runsUnderWow64()};
};
