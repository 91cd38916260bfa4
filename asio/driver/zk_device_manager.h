// Keeps the list of devices, chooses and remembers the current one, streams on it for the driver object, which owns
// the manager, and reacts when devices come, go or report trouble.
//
// A hidden window receives the device-change broadcasts and what the devices' notify threads post, so every reaction
// runs on the thread that made the manager, when that thread dispatches messages. Only the removal of a device is
// locked; all else relies on running on the host's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "asio/driver/device_interfaces.h"
#include "asio/driver/mutex.h"
#include "asio/driver/zk_collection.h"
#include "asio/driver/zk_win_device.h"

class ZkAsioDriver;

class ZkDeviceManager {
public:
    // In place of an instance number.
    static constexpr uint32_t kAllDevices = 0;

    // Touches no device.
    explicit ZkDeviceManager(ZkAsioDriver& driver);
    virtual ~ZkDeviceManager();

    // Lists the new devices, and picks a current one if there is none.
    void enumerate(uint32_t instance, bool removeMissing);

    int32_t deviceCount() const { return mDevices.count(); }

    // Whether a device is present that needs a high-speed port and sits on a full-speed one. The driver lets no client
    // stream from it, so it is not in the list.
    bool hasDeviceOnTooSlowPort() const { return !mTooSlowPorts.empty(); }

    // These answer null for no such device.
    ZkWinDevice* deviceAt(int32_t index) const { return static_cast<ZkWinDevice*>(mDevices.at(index)); }
    ZkWinDevice* deviceByInstance(uint32_t instance) const;
    ZkWinDevice* currentDevice() const { return mCurrent; }

    // Quiet means that the user is not told if the host refuses a reset.
    bool selectDevice(ZkWinDevice* device, bool quiet);
    bool selectDeviceAt(int32_t index) { return selectDevice(deviceAt(index), false); }

    // False if the current device refuses. Without one, the next device that becomes current is started.
    bool startStreaming(const StreamState& state);
    void stopStreaming();

    // Without a device, the mode that the USB driver will load at its next device start.
    uint32_t getPerformanceMode() const;
    void setPerformanceMode(uint32_t mode);

private:
    // --- The list and the current device (zk_device_manager.cpp) ---

    template <typename Predicate>
    ZkWinDevice* findDevice(Predicate predicate) const;

    ZkWinDevice* findMissingDevice() const;
    void addDevice(const DeviceInterface& found);
    void removeDevice(ZkWinDevice* device);
    void removeByInstance(uint32_t instance) { removeDevice(deviceByInstance(instance)); }
    bool queryRemove(uint32_t instance) const;

    void selectInitialDevice();
    ZkWinDevice* findRememberedDevice() const;
    void saveCurrentDevice() const;
    bool changeCurrent(ZkWinDevice* device);
    void setCurrent(ZkWinDevice* device);
    void setCurrentAndRestart(ZkWinDevice* device, bool startAgain);
    void onDeviceReset(ZkWinDevice& device);

    // --- The hidden window (device_manager_window.cpp) ---

    void createWindow(const char* address);
    void destroyWindow();
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // False refuses the removal of a device.
    bool onDeviceChange(WPARAM event, LPARAM record);
    void onDeviceMessage(UINT message, WPARAM value, LPARAM address);

    ZkAsioDriver& mDriver;
    ZkCollection mDevices;
    // The instance numbers of the devices that need a faster port.
    std::vector<uint32_t> mTooSlowPorts;

    // A listed device, or null. The buffer-switch thread reads it.
    std::atomic<ZkWinDevice*> mCurrent = nullptr;
    std::atomic<bool> mStreamingWanted = false;

    HINSTANCE mModule = nullptr;
    ATOM mWindowClass = 0;
    HWND mWindow = nullptr;
    Mutex mMutex;
};
