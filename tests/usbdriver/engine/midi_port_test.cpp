// The vendor MIDI port between a MIDI client and the device's sockets, while audio runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"
#include "tests/support/vendor_midi_device.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::Bytes;
using testing::ElementsAre;

constexpr sim::UsbId kTwoPortProduct = sim::kAnyIsocProduct;
constexpr sim::UsbId kOnePortProduct{0x15E4, 0x0075};
constexpr size_t kRingSize = 256;
constexpr size_t kCableBytesPerSecond = 3125;

// Long enough for a bulk stream's first request to complete, from which it reckons its place.
constexpr auto kWarmUp = 100ms;

// Bytes whose order can be told, without the filler.
Bytes melody(size_t length, uint8_t first = 0) {
    Bytes bytes(length);
    for (size_t index = 0; index < length; ++index) {
        bytes[index] = static_cast<uint8_t>((first + index) % 251);
    }
    return bytes;
}

// A streaming device with a client on its MIDI child. Time passes inside the driver's calls, so that completions strike
// in the middle of a writer's work.
struct Rig {
    explicit Rig(sim::UsbId id, const StoredFormat& format = {}, sim::Speed speed = sim::Speed::High)
        : driver(bench.machine().add<VendorMidiDriver>(id)), device(bench.add(id, speed)) {
        bench.storeFormat(format);
        device.plug();
        audio.emplace(device.path());
        audio->start();
        bench.sleep(kWarmUp);
    }

    VendorMidiDevice& client() const { return driver.latest(); }

    // Offers the bytes in pieces, as fast as the driver takes them.
    void write(const Bytes& bytes, size_t port, size_t piece, sim::Duration pause) {
        for (size_t sent = 0; sent < bytes.size(); bench.sleep(pause)) {
            const auto rest = std::span(bytes).subspan(sent);
            sent += client().send({rest.begin(), rest.begin() + std::min(piece, rest.size())}, port);
        }
    }

    Bench bench{{.jitter = 300us}};
    VendorMidiDriver& driver;
    BenchDevice& device;
    std::optional<StreamingClient> audio;
};

struct Link {
    const char* name;
    sim::UsbId id;
    StoredFormat format;
    sim::Speed speed;
    size_t outPorts;
    size_t inPorts;
    // Which of the client's four gets the input.
    int callback;
    // The pace of the output, which the driver keeps just below a cable's, or 0 where the device holds the packets
    // back.
    double bytesPerSecond;
};

// Packets go one a frame, each with three bytes for a port, and four in 31 of every 256.
constexpr double kPacketPace = 1000.0 * (256 * 3 + 31) / 256;

// A bulk block may carry one byte. Of the blocks that the device takes in a second, these many do: at 44.1 kHz in
// blocks of ten frames 500 of every 711, in blocks of five 200 of every 569, and at 96 kHz in blocks of ten 125 of
// every 387.
constexpr double kBulkPace44100 = 4410.0 * 500 / 711;
constexpr double kBulkPace44100InFives = 8820.0 * 200 / 569;
constexpr double kBulkPace96000 = 9600.0 * 125 / 387;
static_assert(kPacketPace < kCableBytesPerSecond && kBulkPace44100 < kCableBytesPerSecond);

class MidiLink : public testing::TestWithParam<Link> {};

TEST_P(MidiLink, CarriesEveryByteInOrderBothWaysAtThePaceOfItsPattern) {
    constexpr size_t kLength = 1800;
    const Link& link = GetParam();
    Rig rig(link.id, link.format, link.speed);
    sim::MidiJacks& jacks = rig.device.midi();
    rig.device.audio().resetStatistics();

    std::vector<sim::Thread*> writers;
    for (size_t port = 0; port < link.outPorts; ++port) {
        writers.push_back(
            &rig.bench.machine().spawn("writer", [&, port] { rig.write(melody(kLength, port), port, 5, 700us); }));
    }
    for (size_t port = 0; port < link.inPorts; ++port) {
        jacks.send(melody(kLength, 100 + port), port);
    }
    for (sim::Thread* writer : writers) {
        rig.bench.machine().join(*writer);
    }
    rig.bench.sleep(150ms);

    for (size_t port = 0; port < sim::MidiJacks::kPorts; ++port) {
        EXPECT_EQ(jacks.received(port), melody(port < link.outPorts ? kLength : 0, port)) << "port " << port;
        EXPECT_EQ(rig.client().received(port), melody(port < link.inPorts ? kLength : 0, 100 + port))
            << "port " << port;
    }
    EXPECT_EQ(rig.client().latestCallback(), link.callback);
    EXPECT_TRUE(rig.device.audio().played().flawless()) << rig.device.audio().played();
    if (link.bytesPerSecond != 0 && !jacks.received().empty()) {
        // Away from the ends, where the writers begin and stop. A device takes its blocks in bursts, which blurs the
        // edges of the span by a frame.
        const std::vector<uint32_t>& frames = jacks.arrivalFrames();
        const uint32_t from = frames.front() + 50;
        const uint32_t to = frames.back() - 50;
        const auto bytes = std::ranges::count_if(frames, [&](uint32_t frame) { return frame >= from && frame < to; });
        EXPECT_NEAR(bytes * 1000.0 / (to - from), link.bytesPerSecond, link.bytesPerSecond / 200);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , MidiLink,
    testing::Values(
        Link{"TwoPorts", kTwoPortProduct, {}, sim::Speed::High, 2, 2, 2, kPacketPace},
        Link{"TwoPortsOnADuplexProduct", sim::kAnyDuplexProduct, {}, sim::Speed::Full, 2, 2, 1, kPacketPace},
        Link{"OnePort", kOnePortProduct, {}, sim::Speed::High, 1, 1, 4, 0},
        Link{"OnePortAtFullSpeed", kOnePortProduct, {}, sim::Speed::Full, 2, 1, 4, kPacketPace},
        Link{"Bulk44100", {0x0A4A, 0xAFFE}, {44100, 4, 24, 4, 24}, sim::Speed::High, 1, 2, 2, kBulkPace44100},
        Link{"Bulk96000", {0x0A4A, 0xAFFE}, {96000, 4, 24, 4, 24}, sim::Speed::High, 1, 2, 3, kBulkPace96000},
        Link{
            "BulkBlocked", {0x0A4A, 0xD064}, {44100, 32, 24, 32, 24}, sim::Speed::High, 1, 2, 3, kBulkPace44100InFives},
        Link{"BulkProductAtFullSpeed", sim::kAnyBulkProduct, {}, sim::Speed::Full, 2, 2, 1, kPacketPace}),
    [](const auto& info) { return info.param.name; });

TEST(MidiPort, AFullRingReportsWhatItTookAndSendsJustThat) {
    for (const sim::UsbId id : {kTwoPortProduct, sim::kAnyBulkProduct}) {
        Rig rig(id);
        EXPECT_EQ(rig.client().send(melody(kRingSize + 50)), kRingSize);
        rig.bench.sleep(120ms);
        EXPECT_EQ(rig.device.midi().received(), melody(kRingSize));
    }
}

TEST(MidiPort, ASingleNoteInTheBulkStreamIsNotKeptWaiting) {
    Rig rig(sim::kAnyBulkProduct);
    // A request lasts 58 ms, so the notes fall on all its parts and on its ends.
    for (size_t note = 1; note <= 20; ++note) {
        rig.client().send({0x90, 0x3C, 0x64});
        rig.bench.sleep(13ms);
        ASSERT_EQ(rig.device.midi().received().size(), 3 * note);
    }
}

TEST(MidiPort, AShortPacketBringsNoEarlierBytesWithIt) {
    Rig rig(kTwoPortProduct);
    // Enough full packets to have been through every read.
    rig.device.midi().send(melody(40), 0);
    rig.device.midi().send(melody(40), 1);
    rig.bench.sleep(20ms);

    rig.device.midi().sendPacket({0xF8});
    rig.device.midi().sendPacket({});
    rig.bench.sleep(5ms);
    EXPECT_EQ(rig.client().received(0).size(), 41U);
    EXPECT_EQ(rig.client().received(1), melody(40));
}

TEST(MidiPort, InputRecoversFromEachReadError) {
    Rig rig(kTwoPortProduct);
    // The reads that the recovery aborts come back only after it has reset the pipe.
    rig.device.port().faults().abortedRequestsLag = 5ms;
    Bytes expected;
    constexpr uint32_t kFailedPackets = 3;
    const sim::SetupPacket clearInHalt{
        sim::RequestType::Standard, sim::Recipient::Endpoint, false, sim::kClearFeature, 0, sim::kMidiInEndpoint};
    for (const sim::Handshake error : {sim::Handshake::Stall, sim::Handshake::Corrupt, sim::Handshake::Stall}) {
        rig.device.controlLog().clear();
        rig.device.audio().resetStatistics();
        rig.device.faults().failPackets(sim::kMidiInEndpoint, error, kFailedPackets);
        rig.bench.sleep(50ms);
        // Each failed packet has the pipe reset once, and the audio stream goes on as it was.
        EXPECT_EQ(std::ranges::count(rig.device.controlLog(), clearInHalt, &sim::ControlRequest::setup),
                  kFailedPackets);
        EXPECT_TRUE(rig.device.audio().played().flawless()) << rig.device.audio().played();

        const Bytes notes = melody(30, expected.size());
        rig.device.midi().send(notes);
        expected.insert(expected.end(), notes.begin(), notes.end());
        rig.bench.sleep(20ms);
        EXPECT_EQ(rig.client().received(), expected);
        EXPECT_EQ(rig.device.port().pendingTransfers(sim::kMidiInEndpoint), 5U);
    }
}

// The reads that a pause or a reconfiguration cancels come back failed, which says nothing against the pipe: it is not
// reset, neither at once nor when the stream starts again, and the input goes on.
TEST(MidiPort, InputThatIsStoppedWithReadsPendingHasNoResetOfItsPipe) {
    const std::pair<sim::UsbId, uint32_t> kStops[] = {{{0x0644, 0x800F}, ZKPROP_SET_DIGITAL_OUT_MODE},
                                                      {kTwoPortProduct, ZKPROP_RECONFIGURE}};
    const sim::SetupPacket clearInHalt{
        sim::RequestType::Standard, sim::Recipient::Endpoint, false, sim::kClearFeature, 0, sim::kMidiInEndpoint};
    for (const auto& [id, property] : kStops) {
        SCOPED_TRACE(sim::toString(id));
        Rig rig(id);
        ASSERT_EQ(rig.device.port().pendingTransfers(sim::kMidiInEndpoint), 5U);
        rig.device.controlLog().clear();
        rig.audio->device().property(property, 1);
        rig.bench.sleep(100ms);
        EXPECT_EQ(std::ranges::count(rig.device.controlLog(), clearInHalt, &sim::ControlRequest::setup), 0);

        rig.device.midi().send(melody(30));
        rig.bench.sleep(20ms);
        EXPECT_EQ(rig.client().received(), melody(30));
    }
}

TEST(MidiPort, OutputRecoversFromAStalledPacket) {
    Rig rig(kTwoPortProduct);
    rig.device.port().faults().abortedRequestsLag = 5ms;
    rig.device.faults().failPackets(sim::kMidiOutEndpoint, sim::Handshake::Stall);
    rig.client().send(melody(10));
    rig.bench.sleep(50ms);

    // What was on the pipe when it stalled is lost; what follows gets through.
    const Bytes later = melody(20, 50);
    rig.client().send(later);
    rig.bench.sleep(50ms);
    const Bytes& received = rig.device.midi().received();
    ASSERT_GE(received.size(), later.size());
    EXPECT_EQ(Bytes(received.end() - later.size(), received.end()), later);
    EXPECT_EQ(rig.device.port().pendingTransfers(sim::kMidiOutEndpoint), 0U);
}

TEST(MidiPort, APacketThatTheStackRefusesCostsOnlyItsOwnBytes) {
    Rig rig(kTwoPortProduct);
    rig.device.port().faults().requests[sim::kMidiOutEndpoint] = {.pend = false};
    rig.client().send(melody(10));
    rig.bench.sleep(10ms);
    EXPECT_EQ(rig.device.midi().received(), melody(6, 4));
}

TEST(MidiPort, ControlBytesSucceedExactlyWhenAllWereQueued) {
    Rig rig(kTwoPortProduct);
    const auto write = [&](Bytes bytes) {
        return rig.audio->device().request(ZKIOCTL_WRITE_CONTROL_BYTES, bytes.data(), bytes.size()).status;
    };
    // The device takes a byte per millisecond, so the nine pauses of 20 ms make room for 180 more than the ring holds.
    const Bytes justFitting = melody(kRingSize + 175);
    EXPECT_EQ(write(justFitting), STATUS_SUCCESS);
    rig.bench.sleep(300ms);
    EXPECT_EQ(rig.device.midi().controlBytes(), justFitting);

    // The last one stays on the wire under the MIDI bytes.
    rig.client().send(melody(10));
    rig.bench.sleep(10ms);
    EXPECT_EQ(rig.device.midi().controlBytes(), justFitting);

    EXPECT_EQ(write(melody(kRingSize + 220)), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(write({}), STATUS_INVALID_PARAMETER);
}

TEST(MidiPort, ControlBytesRideInTheBulkBlocks) {
    Rig rig(sim::kAnyBulkProduct, {96000, 8, 24, 8, 24});
    std::array<uint8_t, 3> bytes = {0x01, 0x82, 0x43};
    ASSERT_EQ(rig.audio->device().set(ZKIOCTL_WRITE_CONTROL_BYTES, bytes), STATUS_SUCCESS);
    rig.bench.sleep(300ms);
    EXPECT_THAT(rig.device.midi().controlBytes(), ElementsAre(0xFF, 0x19, 0x9A, 0x5B));
}

TEST(MidiPort, APauseLeavesNoBytesWaitingForTheNextNote) {
    Rig rig({0x0644, 0x800F});
    rig.client().send(melody(kRingSize));
    rig.audio->device().property(ZKPROP_SET_DIGITAL_OUT_MODE, 1);
    rig.bench.sleep(120ms);
    const size_t before = rig.device.midi().received().size();

    rig.client().send({0x90, 0x3C, 0x64});
    rig.bench.sleep(10ms);
    EXPECT_EQ(rig.device.midi().received().size(), before + 3);
}

TEST(MidiPort, ThePortPausesWithTheStreamAndSurvivesAnUnplugInMidFlight) {
    Rig rig({0x0644, 0x800F});
    rig.audio->device().property(ZKPROP_SET_DIGITAL_OUT_MODE, 1);
    rig.device.midi().send(melody(2000));
    rig.client().send(melody(kRingSize));
    rig.bench.sleep(20ms);
    EXPECT_FALSE(rig.client().received().empty());
    EXPECT_FALSE(rig.device.midi().received().empty());

    rig.device.unplug();
}

}  // namespace
}  // namespace test
