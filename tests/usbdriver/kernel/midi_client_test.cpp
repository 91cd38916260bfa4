// The MIDI child's private interface, through which an outside driver works the vendor MIDI port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"
#include "tests/support/vendor_midi_device.h"

namespace {

using namespace std::chrono_literals;
using sim::Bytes;
using testing::ElementsAre;

// Stands a vendor driver on the MIDI child's private interface: mMidi is the client's end,
// mDevice.midi() the hardware's. The order of the fields matters, as they are set up from top to
// bottom: the driver is registered with the bench, then the device is plugged in, and only then is
// there a latest() to refer to.
class MidiClientTest : public testing::Test {
protected:
    test::Bench mBench;
    test::VendorMidiDriver& mDriver = mBench.machine().add<test::VendorMidiDriver>(sim::kAnyIsocProduct);
    test::BenchDevice& mDevice = mBench.plug(sim::kAnyIsocProduct);
    test::VendorMidiDevice& mMidi = mDriver.latest();
};

TEST_F(MidiClientTest, LearnsAboutTheDeviceAndItsPipes) {
    const MidiClientRecord& record = mMidi.record();
    EXPECT_EQ(record.vendorId, 0x1210);
    EXPECT_EQ(record.productId, 0x001A);
    // The client is given the physical device of the parent, not that of the child it sits on.
    EXPECT_EQ(record.lowerDeviceObject, mDevice.node().physicalDevice);
    EXPECT_EQ(record.interfaceNumber, 0);

    MidiPipeInfo info;
    // The argument carries the endpoint address in its upper half and a selector in its lower
    // half.
    EXPECT_EQ(mMidi.service(MIDI_SVC_PIPE_INFO, sim::kMidiInEndpoint << 16 | 0x0001, &info), 1);
    EXPECT_EQ(info.endpointAddress, sim::kMidiInEndpoint);
    EXPECT_NE(info.packetSize, 0);
    EXPECT_NE(info.pipeHandle, nullptr);
    EXPECT_EQ(info.maxTransferSize, 4096);

    // The same endpoint with another selector finds no pipe. The call still returns 1, so a client
    // has to look at the fields; info holds the previous answer, so the zeros must have been
    // written by this call.
    EXPECT_EQ(mMidi.service(MIDI_SVC_PIPE_INFO, sim::kMidiInEndpoint << 16 | 0x0101, &info), 1);
    EXPECT_EQ(info.packetSize, 0);
    EXPECT_EQ(info.endpointAddress, 0);
    EXPECT_EQ(mMidi.service(MIDI_SVC_WRITE_PORT2 + 1), 0);
}

TEST_F(MidiClientTest, MovesBytesBothWaysOnBothPortsUntilItReleasesTheDevice) {
    test::StreamingClient client(mDevice.path());
    client.start();
    // The messages differ in length, 6 bytes against 3, and cross over: port 0 carries the first
    // one out and the second one in. Swapped ports or an echo would thus show up.
    const Bytes first = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
    const Bytes second = {0xB1, 0x07, 0x7F};
    EXPECT_EQ(mMidi.send(first, 0), first.size());
    EXPECT_EQ(mMidi.send(second, 1), second.size());
    mDevice.midi().send(second, 0);
    mDevice.midi().send(first, 1);
    mBench.sleep(50ms);
    EXPECT_EQ(mDevice.midi().received(0), first);
    EXPECT_EQ(mDevice.midi().received(1), second);
    EXPECT_EQ(mMidi.received(0), second);
    EXPECT_EQ(mMidi.received(1), first);

    // A copy, so that the service pointer and the device it takes are still at hand after the
    // release.
    const MidiClientRecord record = mMidi.record();
    mMidi.release();
    // There is nothing left to release, which the service reports as 0 and not as a failure
    // status.
    EXPECT_EQ(record.service(record.kernelDevice, MIDI_SVC_RELEASE, 0, nullptr), 0);
    mDevice.midi().send(first, 0);
    mBench.sleep(50ms);
    // Port 0 still holds just what came before the release; the bytes sent since then were not
    // passed on.
    EXPECT_EQ(mMidi.received(0), second);
}

TEST_F(MidiClientTest, OnlyOneCompleteRecordOfTheRightVersionConnects) {
    MidiClientRecord second = mMidi.newRecord();
    // A sound record is refused because the fixture's client is connected, with a status that
    // differs from the one for a faulty record.
    EXPECT_EQ(mMidi.connect(second), STATUS_UNSUCCESSFUL);
    // Frees the place, so that the refusals below are due to the records themselves.
    mMidi.release();

    // Each of these spoils one thing in an otherwise good record, so a refusal can be traced to
    // that field.
    const std::function<void(MidiClientRecord&)> spoilers[] = {
        [](MidiClientRecord& record) { --record.version; },
        [](MidiClientRecord& record) { record.context = nullptr; },
        [](MidiClientRecord& record) { record.notify = nullptr; },
    };
    for (const auto& spoil : spoilers) {
        MidiClientRecord record = mMidi.newRecord();
        spoil(record);
        EXPECT_EQ(mMidi.connect(record), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(sim::sendInternalControl(mMidi.lowerDevice(), kMidiClientConnect, nullptr), STATUS_INVALID_PARAMETER);

    // A record that does not say where it is only asks whether it would be welcome.
    MidiClientRecord probe = mMidi.newRecord();
    EXPECT_EQ(sim::sendInternalControl(mMidi.lowerDevice(), kMidiClientConnect, &probe), STATUS_SUCCESS);
    EXPECT_EQ(probe.service, nullptr);

    // The question above took up no place, and the earlier refusal did not spoil this record.
    ASSERT_EQ(mMidi.connect(second), STATUS_SUCCESS);
    EXPECT_EQ(second.service(second.kernelDevice, MIDI_SVC_RELEASE, 0, nullptr), 1);
}

TEST_F(MidiClientTest, HearsOfEachConfigurationAndOfTheRemoval) {
    // Without a context the request is accepted but nothing is announced; notifications begin with
    // the second request, which passes the client's own.
    EXPECT_EQ(mMidi.service(MIDI_SVC_ANNOUNCE), 1);
    EXPECT_THAT(mMidi.notifications(), ElementsAre());
    EXPECT_EQ(mMidi.service(MIDI_SVC_ANNOUNCE, 0, mMidi.record().context), 1);
    {
        // The process is gone before the device is unplugged, so it cannot be what delays the
        // removal.
        sim::Process process;
        ASSERT_EQ(test::DeviceHandle(process, mDevice.path()).setFormat({96000, 2, 24, 2, 24, 0}), STATUS_SUCCESS);
    }
    mDevice.unplug();

    // The first entry stands for the configuration already in force, the next two for the restart
    // that the new format brings. The removal comes without an UNCONFIGURED ahead of it.
    EXPECT_THAT(mMidi.notifications(), ElementsAre(MIDI_NOTIFY_CONFIGURED, MIDI_NOTIFY_UNCONFIGURED,
                                                   MIDI_NOTIFY_CONFIGURED, MIDI_NOTIFY_REMOVED));
    EXPECT_LT(mBench.machine().now(), 10s) << "the client's reference held the removal up";
}

}  // namespace
