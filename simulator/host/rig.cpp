/*
 * Lets ordinary threads of the host use the simulated machine. Methods such as add and plug hand
 * their work as a job to run, which executes it on a simulated thread while the caller waits; that
 * wait is why the jobs may capture locals by reference and leave results in them.
 */
#include "simulator/host/rig.h"

#include <map>

#include "simulator/host/scratch_registry.h"
#include "simulator/kernel/machine.h"
#include "simulator/kernel/objects.h"
#include "simulator/usb/usb_bus.h"
#include "simulator/win32/real_process.h"
#include "simulator/win32/win32_machine.h"

namespace sim {

// Destroyed in reverse order, so the machine goes before the registry that was set up ahead of it.
// Only add fills the ports; the other methods look a device up with at, which throws for one that
// this rig did not add.
struct Rig::Parts {
    ScratchRegistry registry;
    Win32Machine machine;
    std::map<const AudioDevice*, UsbPort*> ports;
};

Rig::Rig() : mParts(std::make_unique<Parts>()) {}

// Defaulted here because unique_ptr can delete Parts only where the type is complete.
Rig::~Rig() = default;

AudioDevice& Rig::add(const Product& product, Speed speed) {
    AudioDevice* device = nullptr;
    run([&] {
        device = &machine().add<AudioDevice>(product, speed);
        mParts->ports[device] = &usbBus().addPort(*device);
    });
    return *device;
}

bool Rig::plug(AudioDevice& device) {
    bool started = false;
    run([&] {
        UsbPort& port = *mParts->ports.at(&device);
        port.plug();
        // The state is read only after this, when Plug and Play has finished with the new device.
        machine().plugAndPlay().settle();
        started = port.node().state == DeviceState::Started;
    });
    return started;
}

void Rig::unplug(AudioDevice& device) {
    run([&] {
        mParts->ports.at(&device)->unplug();
        machine().plugAndPlay().settle();
    });
}

const DeviceNode& Rig::nodeOf(const AudioDevice& device) const {
    return mParts->ports.at(&device)->node();
}

void Rig::failTransfers(AudioDevice& device, uint8_t endpoint, uint32_t count) {
    run([&] {
        // Assigned as a whole, so a second call replaces what is left of the first count and does
        // not add to it.
        mParts->ports.at(&device)->faults().requests[endpoint] = {.status = STATUS_NO_SUCH_DEVICE, .count = count};
    });
}

void Rig::storeParameter(const std::string& name, uint32_t value) {
    run([&] { machine().registry().setDword(serviceKey(usbDriverPackage().service) + R"(\Parameters)", name, value); });
}

void Rig::logOn(User user) {
    run([&] {
        machine().extension<RealProcess>().process().object().token =
            user == User::Administrator ? Token::administrator() : Token();
    });
}

int32_t Rig::kernelPriorityOf(uint32_t threadId) {
    int32_t priority = 0;
    run([&] { priority = machine().extension<RealProcess>().priorityOf(threadId); });
    return priority;
}

void Rig::run(const std::function<void()>& job) {
    mParts->machine.run(job);
}

void Rig::sleep(Duration duration) {
    mParts->machine.sleep(duration);
}

void Rig::shutDown() {
    mParts->machine.shutDown();
}

}  // namespace sim
