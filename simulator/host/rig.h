// A simulated machine inside this Win32 process, with the shipped drivers installed and registered, default settings,
// and devices to plug in. Its clock is not tied to real time: it moves while somebody sleeps on it.
//
// There is one at a time, and any thread may call it. This header needs neither the kernel's headers nor Win32's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "simulator/devices/audio_device.h"
#include "simulator/kernel/clock.h"

namespace sim {

struct DeviceNode;

// Who runs this process, as its token tells the drivers. The administrator's token is an elevated one.
enum class User { Ordinary, Administrator };

class Rig {
public:
    Rig();
    ~Rig();

    // A device that is still unplugged. Once it is plugged in, touch it only inside `run`.
    AudioDevice& add(const Product& product, Speed speed);

    // Both wait for Plug and Play. Plugging answers whether the device has started.
    bool plug(AudioDevice& device);
    void unplug(AudioDevice& device);
    // Its place in the device tree, to be looked at only inside `run`.
    const DeviceNode& nodeOf(const AudioDevice& device) const;

    // The stack fails the next transfers to one of the device's endpoints, as it does when a hub loses the device for a
    // moment.
    void failTransfers(AudioDevice& device, uint8_t endpoint, uint32_t count);

    // A setting that the USB driver will find when it next starts a device.
    void storeParameter(const std::string& name, uint32_t value);

    // The process runs as an ordinary user until told otherwise.
    void logOn(User user);
    // The priority that the kernel gives one of this process's threads, by its id.
    int32_t kernelPriorityOf(uint32_t threadId);

    // Runs the job on a simulated thread, and waits for it.
    void run(const std::function<void()>& job);
    void sleep(Duration duration);

    // Removes the devices and unloads the drivers. Throws a Violation if they have broken a rule or left something.
    void shutDown();

private:
    struct Parts;

    std::unique_ptr<Parts> mParts;
};

}  // namespace sim
