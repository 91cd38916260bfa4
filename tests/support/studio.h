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
    bool start();
    // The applications give up their handles. MIDI goes on, as a driver's traffic does.
    void close();

    // Looks for a while, and tells what is wrong: a client that does not get the pattern, an output that is not the sum
    // of both players, MIDI that stands still. Empty when all is well.
    std::string listen(sim::Duration duration);

    // These two are there from a start() that got so far until close().
    std::optional<StreamingClient> client;
    std::optional<SystemSound> sound;

private:
    bool startClient();
    bool startSound();
    void tradeMidi();
    size_t midiReceived() const;

    Bench& mBench;
    BenchDevice& mDevice;
    sim::MidiClassDriver* mClassMidi = nullptr;
    VendorMidiDriver* mVendorMidi = nullptr;
    sim::Thread* mMidiThread = nullptr;
    size_t mMidiRounds = 0;
    bool mEnding = false;
};

}  // namespace test
