// What the tests of the function device have in common.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace test {

using namespace std::chrono_literals;

// Each family streams over other pipes, and so has other requests to end when it goes.
inline constexpr sim::UsbId kOneOfEachFamily[] = {sim::kClassDuplex, sim::kClassPlaybackOnly, sim::kAnyIsocProduct,
                                                  sim::kAnyBulkProduct};

// Timers strike in the middle of the driver's work on such a machine.
inline sim::MachineOptions unsteadyMachine(uint64_t seed) {
    return {.seed = sim::defaultSeed() + seed, .jitter = 200us};
}

// For what no client can ask of the driver. Only for methods that neither make nor delete an object, since the
// driver's image has an allocator of its own.
inline ZkKernelDevice& extensionOf(const BenchDevice& device) {
    return *ZkKernelDevice::of(device.node().physicalDevice->AttachedDevice);
}

inline size_t countRequests(BenchDevice& device, sim::RequestType type, uint8_t request) {
    return std::ranges::count_if(device.controlLog(), [=](const sim::ControlRequest& logged) {
        return logged.setup.type == type && logged.setup.request == request;
    });
}

// A product on a bench of its own, with a client that has been streaming for a moment. Declared in this order, the
// bench outlives the client.
struct StreamingDevice {
    explicit StreamingDevice(sim::UsbId id, sim::Duration streamed = 50ms)
        : device(bench.plug(id)), client(device.path()) {
        client.start();
        bench.sleep(streamed);
    }

    Bench bench;
    BenchDevice& device;
    StreamingClient client;
};

// Lets a stream settle, and then looks whether the client's pattern reaches the device unharmed.
inline testing::AssertionResult playsFlawlessly(Bench& bench, BenchDevice& device) {
    bench.sleep(300ms);
    device.audio().resetStatistics();
    bench.sleep(100ms);
    if (device.audio().played().flawless()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << testing::PrintToString(device.audio().played()) << '\n'
                                       << bench.machine().debugLog().tail(20);
}

}  // namespace test
