// A client that keeps asking for what makes the driver wait for the device holds up nobody else.
#include <atomic>
#include <functional>
#include <optional>

#include "tests/support/system_sound.h"
#include "tests/usbdriver/kernel/device_fixture.h"

namespace test {
namespace {

// Asks the same again and again from a thread of its own, until it goes.
class Insistent {
public:
    using Ask = std::function<void(const DeviceHandle&)>;

    Insistent(const std::string& path, Ask ask)
        : mHandle(mProcess, path), mThread(mProcess.createThread([this, ask = std::move(ask)] {
              while (!mStop) {
                  ask(mHandle);
              }
          })) {}
    Insistent(const Insistent&) = delete;
    Insistent& operator=(const Insistent&) = delete;
    ~Insistent() {
        mStop = true;
        mProcess.wait(mThread);
    }

private:
    sim::Process mProcess;
    const DeviceHandle mHandle;
    std::atomic<bool> mStop = false;
    HANDLE mThread;
};

struct Durations {
    sim::Duration recovery;
    sim::Duration formatChange;
};

// From the break until the streaming client hears of it, and from the system's request for a new format until its
// streams run in it.
Durations timeAnotherClientsWork(const Insistent::Ask& alongside = {}) {
    Bench bench;
    installAdapter(bench);
    BenchDevice& device = bench.plug(sim::kClassMidi);
    SystemSound sound(device);
    requireSuccess(sound.start({.rate = 44100, .channels = 2, .bits = 16}), "the system's sound");
    StreamingClient client(device.path());
    client.start();
    std::optional<Insistent> insistent;
    if (alongside) {
        insistent.emplace(device.path(), alongside);
    }
    bench.sleep(500ms);

    Durations taken;
    sim::Time begun = bench.machine().now();
    extensionOf(device).irqlOnStreamBroken();
    const bool heard = bench.machine().sleepUntil(
        [&] { return (client.device().takeNotification().what & STC_STREAM_BROKEN) != 0; }, 30s, 1ms);
    taken.recovery = bench.machine().now() - begun;
    EXPECT_TRUE(heard);

    // The adapter is back once the work thread has resumed it.
    bench.sleep(1s);
    begun = bench.machine().now();
    sound.close();
    EXPECT_EQ(sound.start({.rate = 48000, .channels = 2, .bits = 24}), STATUS_SUCCESS);
    taken.formatChange = bench.machine().now() - begun;
    return taken;
}

// A device whose buttons nobody presses answers an interrupt read only when it times out.
TEST(WaitingClients, DelayNeitherARecoveryNorTheSystemsSound) {
    const Durations alone = timeAnotherClientsWork();
    const std::pair<const char*, Insistent::Ask> cases[] = {
        {"interrupt bytes",
         [](const DeviceHandle& handle) { handle.get<InterruptByteRecord>(ZKIOCTL_READ_INTERRUPT); }},
        {"interrupt packets", [](const DeviceHandle& handle) { handle.tryProperty(ZKPROP_READ_INTERRUPT_PACKET); }},
    };
    for (const auto& [what, ask] : cases) {
        SCOPED_TRACE(what);
        const Durations beside = timeAnotherClientsWork(ask);
        EXPECT_LE(beside.recovery, alone.recovery + 100ms);
        EXPECT_LE(beside.formatChange, alone.formatChange + 100ms);
    }
}

}  // namespace
}  // namespace test
