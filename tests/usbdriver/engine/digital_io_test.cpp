// The clock, the digital sockets and the firmware's identity, as they show on the device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simulator/usb/little_endian.h"
#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using sim::VendorRegisters;
using testing::ElementsAre;

constexpr sim::UsbId kSpdifProduct{0x0644, 0x8017};
constexpr sim::UsbId kDigitalBulkProduct{0x0A4A, 0xAFFE};
constexpr sim::UsbId kChannelBlockedProduct{0x0A4A, 0xD064};
constexpr sim::UsbId kCpldProduct{0x0A92, 0x0111};

// Picks out the question for the digital input's rate. A USB Audio request to an endpoint has the
// endpoint's address in its index, so the 0 keeps those out.
bool asksForDigitalRate(const sim::SetupPacket& setup) {
    return setup.type == sim::RequestType::Class && setup.request == sim::kGetCurrent && setup.index == 0;
}

class DigitalIo : public testing::Test {
protected:
    // Sets the signal before the device is plugged in, so that the driver can find it from its
    // first request on. A rate of 0 stands for no signal. The device also sends the test pattern,
    // without which the captured side could not be judged.
    BenchDevice& plugWithSignal(sim::UsbId id, uint32_t rate, sim::Speed speed = sim::Speed::High) {
        BenchDevice& device = mBench.add(id, speed);
        device.registers().digitalInputRate = rate;
        device.audio().sendPattern();
        device.plug();
        return device;
    }

    // Lets 250 ms go by for the interruption that a changed setting may cause, then clears both
    // tallies and judges 50 ms of playback and capture. Clearing them any earlier would count the
    // interruption as a fault.
    void expectSoundStream(BenchDevice& device, StreamingClient& client) {
        mBench.sleep(250ms);
        device.audio().resetStatistics();
        client.resetStatistics();
        mBench.sleep(50ms);
        EXPECT_TRUE(device.audio().played().flawless()) << device.audio().played();
        EXPECT_TRUE(client.captured().flawless()) << client.captured();
    }

    Bench mBench;
};

TEST_F(DigitalIo, SettingsReachTheDeviceUnderARunningStreamAndSurviveAReplug) {
    BenchDevice& device = plugWithSignal(kSpdifProduct, 48000);
    const VendorRegisters& registers = device.registers();
    // Reads the live registers at each call: the clock bit, the first byte of the channel status
    // and the output selector.
    const auto settings = [&] {
        return std::tuple(registers.status & VendorRegisters::kInternalClock, registers.spdif[0x0D],
                          registers.digitalOutSelector);
    };
    {
        StreamingClient client(device.path());
        client.start();
        EXPECT_EQ(settings(), std::tuple(VendorRegisters::kInternalClock, 0x04, 0));
        // Each setting goes to 1 while the stream runs, and the sound is checked after each, so a
        // failure points to the one that caused it.
        for (const uint32_t code :
             {ZKPROP_SET_CLOCK_SOURCE, ZKPROP_SET_DIGITAL_OUT_MODE, ZKPROP_SET_DIGITAL_OUT_SELECTOR}) {
            SCOPED_TRACE(code);
            EXPECT_EQ(client.device().property(code, 1), 1U);
            expectSoundStream(device, client);
        }
        // The property and the register count differently: 2 here arrives in the device as 1.
        client.device().property(ZKPROP_SET_DIGITAL_OUT_SELECTOR, 2);
        EXPECT_EQ(settings(), std::tuple(0, 0x81, 1));
    }

    device.unplug();
    device.plug();
    // The new client sets nothing, so the values below must have been kept by the driver and
    // applied again.
    StreamingClient client(device.path());
    client.start();
    EXPECT_EQ(settings(), std::tuple(0, 0x81, 1));
}

TEST_F(DigitalIo, ASignalThatCameAfterTheStartIsHeardAtItsRateOnEitherClock) {
    for (const sim::UsbId id : {sim::UsbId{0x0A4A, 0x0002}, kSpdifProduct}) {
        mBench.storeFormat({});
        // No signal yet: the driver cannot learn the 48000 when the device is plugged in or when
        // the stream starts.
        BenchDevice& device = plugWithSignal(id, 0);
        StreamingClient client(device.path());
        client.start();

        device.registers().digitalInputRate = 48000;
        // External comes first, so the step to the internal clock also shows that the rate found
        // from the signal stays in force without it.
        for (const uint32_t source : {kClockSourceExternal, kClockSourceInternal}) {
            SCOPED_TRACE(sim::toString(id) + " on clock " + std::to_string(source));
            client.device().property(ZKPROP_SET_CLOCK_SOURCE, source);
            expectSoundStream(device, client);
            EXPECT_EQ(device.audio().shape().rate, 48000U);
        }
        EXPECT_EQ(device.registers().spdif[0x10], id == kSpdifProduct ? 2 : 0) << "the digital output's rate code";
    }
}

TEST_F(DigitalIo, ASetterAnswersWhatIsInForce) {
    // The answer and the status register are checked apart because they may differ: at high speed
    // the USB 1 mode is answered with 1, yet the status stays 0x02, and only at full speed does it
    // become 0x03. A value that is not accepted is answered with the 0 still in force.
    const struct {
        const char* name;
        sim::UsbId id;
        sim::Speed speed;
        uint32_t code;
        uint32_t value;
        uint32_t answer;
        uint8_t status;
    } cases[] = {
        {"USB 1 mode at full speed", {0x0644, 0x800F}, sim::Speed::Full, ZKPROP_SET_USB1_MODE, 1, 1, 0x03},
        {"USB 1 mode waits at high speed", {0x0644, 0x800F}, sim::Speed::High, ZKPROP_SET_USB1_MODE, 1, 1, 0x02},
        {"no such mode", {0x0644, 0x800F}, sim::Speed::High, ZKPROP_SET_USB1_MODE, 2, 0, 0x02},
        {"no such clock", kDigitalBulkProduct, sim::Speed::High, ZKPROP_SET_CLOCK_SOURCE, 2, 0, 0x02},
        {"a product with its own clock only", {0x1210, 0x0018}, sim::Speed::High, ZKPROP_SET_CLOCK_SOURCE, 1, 0, 0x02},
    };
    for (const auto& row : cases) {
        // The first three rows share a product. A mode left over from the second would turn the
        // third's expected answer of 0 into 1.
        mBench.storeParameter("USB1Mode", 0);
        BenchDevice& device = mBench.plug(row.id, row.speed);
        sim::Process process;
        EXPECT_EQ(DeviceHandle(process, device.path()).property(row.code, row.value), row.answer) << row.name;
        EXPECT_EQ(device.registers().status, row.status) << row.name;
    }
}

TEST_F(DigitalIo, AClockThatTheDeviceRefusesIsNotReportedAsSet) {
    BenchDevice& device = mBench.plug(kDigitalBulkProduct);
    // Puts the clock bit back at every control transfer, so the driver's attempt to clear it does
    // not last. The answer 0 then has to come from the device's state and not from the value that
    // was asked for.
    device.faults().tamperWithControl = [&](const sim::SetupPacket&, sim::Handshake&, sim::Bytes&) {
        device.registers().status |= VendorRegisters::kInternalClock;
    };
    sim::Process process;
    EXPECT_EQ(DeviceHandle(process, device.path()).property(ZKPROP_SET_CLOCK_SOURCE, 1), 0U);
}

TEST_F(DigitalIo, TheMeasuredRateBecomesTheStreamsWhenItCanBeBelieved) {
    using State = ClockStateProperty;
    // The signal is what the receiver gets and reported is what the device says when asked for the
    // rate; the last three columns are the outcome. A reported 192000 is doubtful: with the
    // product of the fourth row the stream stays at 44100, though the input still counts as the
    // clock, while the last row's product gets its 192000 and drops from 32 channels to 8.
    const struct {
        const char* name;
        sim::UsbId id;
        uint32_t signal;
        uint32_t reported;
        uint32_t state;
        uint32_t rate;
        uint32_t channels;
    } cases[] = {
        {"no signal", kDigitalBulkProduct, 0, 0, State::kInternal, 44100, 4},
        {"a signal", kDigitalBulkProduct, 88200, 88200, State::kDigitalInput, 88200, 4},
        {"a signal that is gone when it is measured", kDigitalBulkProduct, 44100, 0, State::kInternal, 44100, 4},
        {"a receiver that never locks", kDigitalBulkProduct, 44100, 192000, State::kDigitalInput, 44100, 4},
        {"no digital input", sim::kAnyBulkProduct, 48000, 48000, State::kInternal, 44100, 8},
        {"more channels at a lower rate", kChannelBlockedProduct, 48000, 48000, State::kDigitalInput, 48000, 32},
        {"a real 192 kHz", kChannelBlockedProduct, 192000, 192000, State::kDigitalInput, 192000, 8},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Starts each row from the default format, so that the second row's 88200 cannot pass for
        // the third row's rate.
        mBench.storeFormat({});
        BenchDevice& device = mBench.add(row.id);
        device.registers().digitalInputRate = row.signal;
        device.faults().tamperWithControl = [&](const sim::SetupPacket& setup, sim::Handshake&, sim::Bytes& answer) {
            if (asksForDigitalRate(setup)) {
                // The rate travels as three bytes, lowest first.
                answer = sim::toLittleEndian(row.reported, 3);
            }
        };
        device.plug();
        {
            StreamingClient client(device.path());
            const auto clock = client.device().property<State>(ZKPROP_GET_CLOCK_STATE);
            EXPECT_EQ(std::tuple(clock.state, clock.rate), std::tuple(row.state, row.rate));
            client.start();
            mBench.sleep(10ms);
            EXPECT_EQ(std::tuple(device.audio().shape().rate, client.state().format.outChannels),
                      std::tuple(row.rate, row.channels));
        }
        device.unplug();
    }
}

TEST_F(DigitalIo, AReceiverIsGivenTimeToLock) {
    BenchDevice& device = mBench.add(kDigitalBulkProduct);
    device.registers().digitalInputRate = 96000;
    // The driver has to ask at least twenty times before it sees the true 96000; giving up sooner
    // would leave the stream at another rate.
    int unlockedReadings = 19;
    device.faults().tamperWithControl = [&](const sim::SetupPacket& setup, sim::Handshake&, sim::Bytes& answer) {
        // The order of the conditions matters: the count goes down only for questions about the
        // rate, not for other control requests.
        if (asksForDigitalRate(setup) && unlockedReadings-- > 0) {
            answer = sim::toLittleEndian(192000, 3);
        }
    };
    device.plug();
    sim::Process process;
    EXPECT_EQ(DeviceHandle(process, device.path()).streamState().format.rate, 96000U);
}

TEST_F(DigitalIo, TheChannelStatusAnnouncesTheRate) {
    const struct {
        uint32_t rate;
        uint32_t professional;
        uint8_t control;
        uint8_t rateByte;
    } cases[] = {{44100, 0, 0x04, 0x30}, {48000, 0, 0x04, 0x32}, {96000, 0, 0x04, 0x3A},
                 {44100, 1, 0x41, 0x00}, {88200, 1, 0x01, 0x50}, {96000, 1, 0x01, 0x10}};
    for (const auto& row : cases) {
        mBench.storeFormat({.rate = row.rate});
        mBench.storeParameter("DigitalOutMode", row.professional);
        BenchDevice& device = mBench.plug(kSpdifProduct);
        auto& spdif = device.registers().spdif;
        // Shows which bits the driver replaces. In consumer mode the upper half stays and the
        // lower becomes the rate code, so 0x35 turns into 0x32 at 48000; in professional mode the
        // whole byte is written, as with 0x50 at 88200.
        spdif[0x10] = 0x35;
        // The client lives only for this statement; the registers are read after it has gone.
        StreamingClient(device.path()).start();
        EXPECT_THAT(std::span(spdif).subspan(0x0D, 5), ElementsAre(row.control, 0, 0, row.rateByte, 0)) << row.rate;
        device.unplug();
    }
}

TEST_F(DigitalIo, TheCpldByteIsKeptForItsProductWhileOthersComeAndGo) {
    // Attached before the change and removed after it.
    BenchDevice& bystander = mBench.plug(sim::kAnyBulkProduct);
    BenchDevice& device = plugWithSignal(kCpldProduct, 44100);
    EXPECT_EQ(device.registers().cpldByte, 0xE7);
    {
        StreamingClient client(device.path());
        client.start();
        client.device().property(ZKPROP_SET_CPLD_BYTE, 0x08);
        // The new bit joins those that were there from the start: 0xE7 | 0x08 is 0xEF.
        EXPECT_EQ(device.registers().cpldByte, 0xEF);
        expectSoundStream(device, client);
    }
    // The byte must outlast its own device, then the removal of a device that was there before the
    // change, then another product's arrival and removal. None of these may put an older value in
    // its place.
    device.unplug();
    bystander.unplug();
    mBench.plug(sim::kAnyIsocProduct).unplug();

    device.plug();
    EXPECT_EQ(device.registers().cpldByte, 0xEF);
}

TEST_F(DigitalIo, TheFirmwareTellsItsVersionAndSomeTheirName) {
    using Id = std::array<char, 16>;
    const struct {
        sim::UsbId id;
        uint32_t version;
        Id text;
    } cases[] = {{kSpdifProduct, 0xF2190507, {"SIM-FW-0001"}},
                 {sim::kAnyBulkProduct, 0xF2190507, {}},
                 {{0x0A4A, 0x6A02}, 0xF2190507, {}},
                 {sim::kClassDuplex, 0, {}}};
    for (const auto& row : cases) {
        BenchDevice& device = mBench.add(row.id);
        device.registers().firmwareVersion = {0x07, 0xF2, 255};
        // Longer than the sixteen characters of the answer. Only the first eleven are expected
        // back, with zeros behind them, so cutting the text to the size of the buffer would not be
        // enough.
        device.registers().firmwareId = "SIM-FW-0001 and more";
        device.plug();
        sim::Process process;
        const DeviceHandle handle(process, device.path());
        EXPECT_EQ(handle.property(ZKPROP_GET_FIRMWARE_VERSION), row.version) << sim::toString(row.id);
        EXPECT_EQ(handle.property<Id>(ZKPROP_GET_FIRMWARE_ID), row.text) << sim::toString(row.id);
    }
}

}  // namespace
}  // namespace test
