/*
 * Runs a streaming client, system sound and MIDI on one device, and judges them together. The
 * constructor adds the drivers, start() brings up sound and then the client, and listen() compares
 * what arrived during a stretch of simulated time with what was sent. The client and system sound
 * hold their outputs at constant levels, so that a frame played shows whether both were mixed.
 * MIDI runs on a thread of its own, which is spawned once and goes on across close() and later
 * starts.
 */
#include "tests/support/studio.h"

#include <algorithm>
#include <sstream>

namespace test {
namespace {

using namespace std::chrono_literals;

// What the two players hold their outputs at. The sum has bits of both, and 16 bits carry it.
constexpr int32_t kClientLevel = 0x0100'0000;
constexpr int32_t kSystemLevel = 0x0020'0000;

constexpr sim::Duration kMidiInterval = 10ms;

}  // namespace

Studio::Studio(Bench& bench, BenchDevice& device) : mBench(bench), mDevice(device) {
    installAdapter(bench);
    // At most one of the two MIDI drivers is added, and the class interface takes precedence. The
    // other pointer stays null, which the rest of the class relies on to tell them apart.
    if (device.product().has(sim::kClassMidiInterface)) {
        mClassMidi = &bench.machine().add<sim::MidiClassDriver>(device.id());
    } else if (device.product().has(sim::kVendorMidi)) {
        mVendorMidi = &bench.machine().add<VendorMidiDriver>(device.id());
    }
    device.audio().sendPattern();
}

Studio::~Studio() {
    // The MIDI thread uses this object, so it must leave its loop before the members go. The flag
    // comes before the join, which would otherwise never return. On a halted machine there is no
    // join.
    mEnding = true;
    try {
        if (mMidiThread != nullptr && !mBench.machine().isHalted()) {
            mBench.machine().join(*mMidiThread);
        }
    } catch (const sim::Violation& found) {
        sim::report(found);
    }
}

bool Studio::start(uint32_t rate) {
    close();
    if (mMidiThread == nullptr && (mClassMidi != nullptr || mVendorMidi != nullptr)) {
        mMidiThread = &mBench.machine().spawn("MIDI", [this] {
            while (!mEnding) {
                tradeMidi();
                mBench.sleep(kMidiInterval);
            }
        });
    }
    // System sound first: it may widen the device's format, which it cannot do under another client.
    const bool hasSound = startSound(rate);
    // The client is started even when sound has failed, because its call stands first in the
    // condition.
    return startClient() && hasSound;
}

bool Studio::startSound(uint32_t rate) {
    if (sim::SoundCard::below(mDevice.node()) == nullptr) {
        return false;
    }
    sound.emplace(mDevice);
    const sim::SoundFormat format = {.rate = rate, .channels = 2, .bits = 24};
    const auto level = [](uint64_t /*frame*/, uint32_t /*channel*/) { return kSystemLevel; };
    // A direction that the device lacks counts as a success. Both are tried before the result is
    // formed, so a refused playback does not keep recording from starting.
    const bool plays = !hasOutputs() || NT_SUCCESS(sound->play(format, level));
    const bool records = !hasInputs() || NT_SUCCESS(sound->record(format));
    return plays && records;
}

bool Studio::startClient() {
    try {
        client.emplace(mDevice.path());
        client->playConstant(kClientLevel);
        client->start();
        return true;
    } catch (const sim::Violation&) {
        // A broken rule must reach the test, and not pass for a client that could not start.
        throw;
    } catch (const std::runtime_error&) {
        // The client may have been constructed before its start was refused. Left in place, it
        // would make listen() believe that it streams.
        client.reset();
        return false;
    }
}

void Studio::close() {
    client.reset();
    sound.reset();
}

void Studio::tradeMidi() {
    const sim::Bytes noteOn = {0x90, 0x3C, 0x64};
    const sim::Bytes noteOnEvent = {0x09, 0x90, 0x3C, 0x64};
    // The class driver's form has one byte more, 0x09, ahead of the same three.
    mDevice.midi().send(mClassMidi != nullptr ? noteOnEvent : noteOn);
    if (mClassMidi != nullptr && !mClassMidi->devices().empty() && mClassMidi->latest().isStarted()) {
        // A write that meets a restart of the device is held back for a second, which the next need not wait for.
        mBench.machine().spawn("MIDI write", [&port = mClassMidi->latest(), noteOnEvent] { port.send(noteOnEvent); });
    }
    if (mVendorMidi != nullptr && !mVendorMidi->devices().empty()) {
        mVendorMidi->latest().send(noteOn);
    }
}

size_t Studio::midiReceived() const {
    if (mClassMidi != nullptr) {
        return mClassMidi->latest().received().size();
    }
    return mVendorMidi != nullptr ? mVendorMidi->latest().received().size() : 0;
}

bool Studio::lacksMidiDevice() const {
    const auto lacksDevice = [](const auto* driver) {
        // A driver that was never added lacks nothing, so a product without MIDI answers false.
        return driver != nullptr && (driver->devices().empty() || !driver->latest().isStarted());
    };
    return lacksDevice(mClassMidi) || lacksDevice(mVendorMidi);
}

std::string Studio::listen(sim::Duration duration) {
    if (!client || !sound) {
        return "not everything has started";
    }
    client->resetStatistics();
    sound->resetStatistics();
    mDevice.audio().startRecording();
    // The counts taken here are compared after the sleep, so traffic from before cannot hide a
    // standstill.
    const size_t midiIn = midiReceived();
    const size_t midiOut = mDevice.midi().received().size();
    mBench.sleep(duration);
    mDevice.audio().stopRecording();

    std::ostringstream wrong;
    if (const uint32_t rate = mDevice.audio().shape().rate; rate != client->state().format.rate) {
        wrong << "the device runs at " << rate << " Hz, the client at " << client->state().format.rate << "; ";
    }
    if (hasInputs() && !(client->captured().flawless() && sound->captured().flawless())) {
        wrong << "the client captured " << client->captured() << ", system sound " << sound->captured() << "; ";
    }
    const auto& played = mDevice.audio().recording();
    // The mix is 0x01200000, looked for in the first channel. A missing player leaves 0x01000000
    // or 0x00200000, and neither matches.
    const auto isMix = [](const sim::AudioFrame& frame) { return frame[0] == kClientLevel + kSystemLevel; };
    // An empty recording has to be caught by itself, since all_of() is true for no frames at all.
    if (hasOutputs() && (played.empty() || !std::ranges::all_of(played, isMix))) {
        wrong << std::ranges::count_if(played, isMix) << " of " << played.size() << " frames played are the mix; ";
    }
    // One direction without a new message is enough to fail.
    if (mMidiThread != nullptr && (midiReceived() == midiIn || mDevice.midi().received().size() == midiOut)) {
        wrong << "MIDI stands still";
    }
    return wrong.str();
}

}  // namespace test
