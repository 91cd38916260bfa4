// simulator.dll, for hosts that know nothing of the simulator: between its two calls, the ASIO driver is registered and
// finds one device, whose output n is wired to its input n, and the clock runs no faster than real time. Its digital
// input has no signal, so the driver silences those two channels on the products that have them. With a signal it would
// pass them, but would hold the host to the signal's rate.
#include <cstdio>
#include <stdexcept>

#include "simulator/devices/audio_device.h"
#include "simulator/kernel/machine.h"
#include "simulator/usb/usb_bus.h"
#include "simulator/win32/win32_machine.h"

namespace {

// Never destroyed when the process ends, since its thread has gone by then.
sim::Win32Machine* running = nullptr;

const sim::Product& productNamed(const std::string& name) {
    const std::optional<sim::UsbId> id = sim::parseUsbId(name);
    const sim::Product* const product = id ? sim::findProduct(*id) : nullptr;
    if (product == nullptr) {
        throw std::invalid_argument("there is no simulated device '" + name + "'");
    }
    return *product;
}

void plug(const sim::Product& product) {
    sim::UsbPort& port = sim::usbBus().addPort(sim::machine().add<sim::AudioDevice>(product, product.bestSpeed()));
    port.plug();
    sim::machine().plugAndPlay().settle();
    if (port.node().state != sim::DeviceState::Started) {
        throw std::runtime_error("the driver does not start " + sim::toString(product.id));
    }
}

void print(const std::exception& failure) {
    std::fprintf(stderr, "simulator: %s\n", failure.what());
}

}  // namespace

// The device is named as "0A4A:FF4D". False, with a line on the standard error, if it cannot be started or one is
// running.
extern "C" __declspec(dllexport) bool simulatorStart(const char* device) {
    try {
        const sim::Product& product = productNamed(device != nullptr ? device : "");
        auto machine = std::make_unique<sim::Win32Machine>();
        machine->run([&] { plug(product); });
        machine->keepRealTime();
        running = machine.release();
        return true;
    } catch (const std::exception& failure) {
        print(failure);
        return false;
    }
}

// Whatever the driver has done wrong meanwhile is told on the standard error.
extern "C" __declspec(dllexport) void simulatorStop() {
    const std::unique_ptr<sim::Win32Machine> machine(std::exchange(running, nullptr));
    try {
        if (machine) {
            machine->shutDown();
        }
    } catch (const std::exception& failure) {
        print(failure);
    }
}
