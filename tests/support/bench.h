// The fixture that a test of the drivers begins with: a machine that has the USB driver installed, and devices to plug
// into it.
//
//     test::Bench bench;
//     test::BenchDevice& device = bench.plug(sim::kClassDuplex, sim::Speed::High);
//     device.audio().sendPattern();
//     ... open device.path() from a sim::Process, and bench.sleep(1s) ...
//
// When the bench goes, the devices are removed and the drivers unloaded. A broken rule or a leak then fails the test,
// and a test that has failed prints its seed. Declare the bench first, so that it outlives the clients.
#pragma once

#include <cstdint>
#include <string>

#include "simulator/devices/audio_device.h"
#include "simulator/kernel/machine.h"
#include "simulator/usb/usb_bus.h"

namespace test {

// A simulated product with a port of its own.
class BenchDevice : public sim::AudioDevice {
public:
    BenchDevice(const sim::Product& product, sim::Speed speed);

    // These wait until the Plug and Play manager has done what it can.
    void plug();
    void unplug();

    sim::UsbPort& port() const { return mPort; }
    sim::DeviceNode& node() const { return mPort.node(); }
    bool isStarted() const { return node().state == sim::DeviceState::Started; }

    // The path of the driver's device interface, to which a file name may be added. Empty while there is none.
    std::string path() const;

private:
    sim::UsbPort& mPort;
};

// The stream format that the driver finds stored when it starts a device.
struct StoredFormat {
    uint32_t rate = 44100;
    uint32_t inChannels = 2;
    uint32_t inBits = 16;
    uint32_t outChannels = 2;
    uint32_t outBits = 16;
    uint32_t configuration = 0;
};

class Bench {
public:
    explicit Bench(sim::MachineOptions options = {});
    ~Bench();

    sim::Machine& machine() { return mMachine; }
    void sleep(sim::Duration duration) { mMachine.sleep(duration); }

    // A device that is still unplugged, for a test to prepare.
    BenchDevice& add(sim::UsbId id, sim::Speed speed = sim::Speed::High);
    BenchDevice& add(const sim::Product& product, sim::Speed speed = sim::Speed::High);

    // A device that has been plugged in and started. Throws if its start failed.
    BenchDevice& plug(sim::UsbId id, sim::Speed speed = sim::Speed::High);

    // The USB driver's service key, and the settings below it.
    static std::string serviceKey();
    static std::string parametersKey() { return serviceKey() + R"(\Parameters)"; }
    void storeParameter(const std::string& name, uint32_t value);
    void storeFormat(const StoredFormat& format);

    // What a failure prints, so that SIM_SEED repeats it.
    std::string seedLine() const;

private:
    sim::Machine mMachine;
    // Those that came before belong to other machines of the same test, which have printed their own seeds.
    size_t mFailuresBefore;
};

}  // namespace test
