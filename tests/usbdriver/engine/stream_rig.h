// One device that sends its pattern and one client that plays the same, so that each direction is checked on its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "shared/performance_modes.h"
#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace test {

// The first requests are long whatever the mode, and a stream is only held to be flawless after them.
inline constexpr sim::Duration kSettlingTime = std::chrono::milliseconds(250);

inline constexpr StoredFormat kStereo48k{48000, 2, 24, 2, 24};

struct StreamSetup {
    sim::UsbId id = sim::kClassDuplex;
    sim::Speed speed = sim::Speed::Full;
    StoredFormat format = kStereo48k;
    uint32_t mode = kDefaultPerformanceMode;
    Wake wake = Wake::Apc;
    sim::MachineOptions machine = {};
    // A signal at the stream's rate on a digital input, which the driver would otherwise silence.
    bool digitalSignal = false;
    // The system's sound adapter is installed, so that it can stream beside the client.
    bool systemSound = false;
    // A product of the test's own, in place of the catalogue's line for the ID.
    std::optional<sim::Product> product = std::nullopt;
};

std::string describe(const StreamSetup& setup);

class StreamRig {
public:
    // The device is plugged in and the client open, but not started.
    explicit StreamRig(const StreamSetup& setup = {});

    void startAndSettle();

    // Streams for this long, and forgets what happened before.
    void measure(sim::Duration duration);

    // Starts the client, streams for this long, and judges each direction from the client's first frame: the device
    // plays silence until that frame and then the client's unbroken pattern, and the client captures the device's
    // unbroken pattern after no more silence than its input latency.
    ::testing::AssertionResult startsFlawless(sim::Duration duration = std::chrono::milliseconds(150));

    // Whether each direction that the device has carried the unbroken pattern during the last measurement.
    ::testing::AssertionResult wasFlawless();
    ::testing::AssertionResult staysFlawless(sim::Duration duration = std::chrono::milliseconds(150));

    // Starts the client with the device's outputs wired to its inputs, and judges the stream as its host would, from
    // the first frame that it plays: the echo of that frame comes back no later than the latency that the host is
    // told, and so does everything after it. Streams for this long after the echo is due. The client may become ready
    // some time after it has attached, as the ASIO driver does.
    ::testing::AssertionResult startsWhole(sim::Duration duration = std::chrono::milliseconds(100),
                                           sim::Duration readyAfter = {});

    sim::Thread& realTimeThread() { return *bench.machine().realTimeThreads().at(0); }
    size_t logged(std::string_view text) { return bench.machine().debugLog().count(text); }
    uint32_t notifications() { return client.device().takeNotification().what; }

    Bench bench;
    BenchDevice& device;
    StreamingClient client;
};

}  // namespace test
