// One device with everything going at once: a streaming client, system sound in each direction that the device has, and
// MIDI both ways if it has that. Any of them may fail to start or stop working, so a test can strike at any moment.
//
//     test::Studio studio(bench, device);   // Before the device is plugged in.
//     device.plug();
//     studio.start();
#pragma once

#include <optional>

#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"
#include "tests/support/system_sound.h"
#include "tests/support/vendor_midi_device.h"

namespace test {

class Studio {
public:
    // Installs the drivers for the device's children, and has the device send the pattern.
    Studio(Bench& bench, BenchDevice& device);
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;
    ~Studio();

    // Starts whatever can be started on the device's latest enumeration, and answers whether that was everything.
    bool start(uint32_t rate = 48000);
    // Only the client, in place of the one that there is.
    bool startClient();
    // The applications give up their handles. MIDI goes on, as a driver's traffic does.
    void close();

    // Looks for a while, and tells what is wrong: a device at another rate than the client's, a client that does not
    // get the pattern, an output that is not the sum of both players, MIDI that stands still. Empty when all is well.
    std::string listen(sim::Duration duration);
    // Whether the product has MIDI, but the system no working device for it.
    bool lacksMidiDevice() const;

    // These two are there from a start() that got so far until close().
    std::optional<StreamingClient> client;
    std::optional<SystemSound> sound;

private:
    bool startSound(uint32_t rate);
    bool hasInputs() const { return !mDevice.product().configurations.front().capture.empty(); }
    bool hasOutputs() const { return !mDevice.product().configurations.front().playback.empty(); }
    void tradeMidi();
    size_t midiReceived() const;

    Bench& mBench;
    BenchDevice& mDevice;
    sim::MidiClassDriver* mClassMidi = nullptr;
    VendorMidiDriver* mVendorMidi = nullptr;
    sim::Thread* mMidiThread = nullptr;
    bool mEnding = false;
};

}  // namespace test
