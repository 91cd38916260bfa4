// The two kinds of codec that the driver programs itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "shared/oem_port_settings.h"
#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using Registers = std::map<uint8_t, uint16_t>;

constexpr sim::UsbId kTwoCodecProduct{0x0A4A, 0x5B01};
constexpr sim::UsbId kSerialCodecProduct{0x1346, 0x100A};
constexpr uint16_t kInputSelector = 21;
constexpr uint16_t kPhonoInput = 2;

class Codecs : public testing::Test {
protected:
    // Counts codecs from 0 while the registry keys count from 1: codec 0 with register 23 becomes
    // the value "23" under the key ending in WM8776_1. Call it before the device is plugged in, as
    // the test below expects the values to be in the codecs straight after that.
    void storeRegister(int codec, int reg, uint32_t value) {
        mBench.machine().registry().setDword(Bench::serviceKey() + "\\WM8776_" + std::to_string(codec + 1),
                                             std::to_string(reg), value);
    }

    Bench mBench;
};

TEST_F(Codecs, StoredRegistersWinOverTheDefaultsAndWritesSurviveAReplug) {
    storeRegister(0, 23, 0x1FF);
    storeRegister(0, 22, 0x200);
    storeRegister(1, 21, 8);
    BenchDevice& device = mBench.plug(kTwoCodecProduct);
    // A reference, not a copy, so the checks after the write and after the replug read what the
    // simulated codecs hold at that moment.
    const auto& codecs = device.registers().codecs;
    // The first codec takes the stored 0x1FF but keeps the default 1 in register 22, because 0x200
    // needs a tenth bit. The second takes the stored 8 over the default 1 in register 21, and has
    // no register 23 at all, since that one has no default.
    EXPECT_THAT(codecs,
                ElementsAre(Registers{{7, 144}, {21, 1}, {22, 1}, {23, 0x1FF}}, Registers{{7, 144}, {21, 8}, {22, 1}}));

    {
        // The block closes the handle before the device goes, so the value found after the replug
        // owes nothing to an open client.
        sim::Process process;
        const DeviceHandle handle(process, device.path());
        handle.property(ZKPROP_WM8776_SET, WM8776Access{1, 7, 0x155});
        EXPECT_EQ(codecs[1].at(7), 0x155);
        EXPECT_EQ(handle.property<WM8776Access>(ZKPROP_WM8776_GET, WM8776Access{1, 7}).value, 0x155);
    }
    device.unplug();
    device.plug();
    EXPECT_EQ(codecs[1].at(7), 0x155);
}

TEST_F(Codecs, AnAccessOutsideTheLoadedRegistersIsRefusedAndSendsNothing) {
    const struct {
        const char* name;
        sim::UsbId id;
        uint32_t code;
        WM8776Access access;
    } cases[] = {
        {"a product without codecs", sim::kAnyIsocProduct, ZKPROP_WM8776_GET, {0, 7}},
        {"a third codec", kTwoCodecProduct, ZKPROP_WM8776_GET, {2, 7}},
        {"a register beyond the last", kTwoCodecProduct, ZKPROP_WM8776_SET, {0, 24}},
        {"a register without a value", kTwoCodecProduct, ZKPROP_WM8776_SET, {0, 8}},
        {"a value that would change the register's number", kTwoCodecProduct, ZKPROP_WM8776_SET, {0, 7, 0x200}}};
    for (const auto& row : cases) {
        BenchDevice& device = mBench.plug(row.id);
        // Plugging in may itself send control requests. With the log emptied afterwards, anything
        // in it below comes from the refused access.
        device.controlLog().clear();
        sim::Process process;
        EXPECT_EQ(DeviceHandle(process, device.path()).tryProperty(row.code, row.access).status,
                  STATUS_INVALID_PARAMETER)
            << row.name;
        EXPECT_TRUE(device.controlLog().empty()) << row.name;
    }
}

TEST_F(Codecs, ThePhonoSwitchEqualisesItsOwnPairOfARunningStream) {
    constexpr size_t kInputs = 6;
    BenchDevice& device = mBench.plug(kTwoCodecProduct);
    // A tone at a quarter of the rate, which the equaliser cuts to less than half.
    constexpr int32_t kLevel = 1 << 24;
    // The samples run +, +, -, - and so always have the magnitude kLevel; any other magnitude has
    // been through the equaliser. The low 24 bits are 0, so a sample cut to its upper bits still
    // compares equal.
    device.audio().send([](uint64_t frame, uint32_t) { return frame % 4 < 2 ? kLevel : -kLevel; });
    StreamingClient client(device.path());
    client.start();

    // Switches one codec's input and returns a flag for each of the six inputs, true where the
    // sound was changed. Codec settings last from one call to the next.
    const auto equalisedPairs = [&](uint16_t codec, uint16_t input) {
        client.device().property(ZKPROP_WM8776_SET, WM8776Access{codec, kInputSelector, input});
        // Leaves the switch time to take effect and the filter time to settle before anything is
        // recorded.
        mBench.sleep(250ms);
        client.startRecording();
        mBench.sleep(20ms);
        // The last six samples are one sample of each input, provided that the recording holds
        // whole frames.
        const auto frame = std::span(client.recording()).last(kInputs);
        std::array<bool, kInputs> changed{};
        std::ranges::transform(frame, changed.begin(), [](int32_t sample) { return std::abs(sample) != kLevel; });
        return changed;
    };
    // The order of the three calls matters. Codec 1 alone changes the second pair; codec 0 then
    // adds the first pair while codec 1 is still on phono; selecting 4 on codec 1 frees the second
    // pair and leaves the first equalised.
    EXPECT_THAT(equalisedPairs(1, kPhonoInput), ElementsAre(false, false, true, true, false, false));
    EXPECT_THAT(equalisedPairs(0, kPhonoInput), ElementsAre(true, true, true, true, false, false));
    EXPECT_THAT(equalisedPairs(1, 4), ElementsAre(true, true, false, false, false, false));
}

TEST_F(Codecs, ThePhonoFilterIsSetUpBeforeTheStreamResumes) {
    StreamingClient client(mBench.plug(kTwoCodecProduct).path());
    client.start();
    sim::DebugLog& log = mBench.machine().debugLog();
    // Drops the message of the client's own start, so that only a restart caused by the switch can
    // satisfy the check.
    log.clear();

    client.device().property(ZKPROP_WM8776_SET, WM8776Access{0, kInputSelector, kPhonoInput});

    // Without the filter's message the search ends at the end of the log, the remaining range is
    // empty and the check fails. It therefore demands both messages, in this order.
    const auto setUp = std::ranges::find(log.lines(), "RIAA filter channel 1+2\n");
    EXPECT_THAT(std::vector(setUp, log.lines().end()), testing::Contains("USB: start stream\n"));
}

TEST_F(Codecs, PortSettingsAreClockedIntoTheSerialCodecAtEachStartAndSurviveAReplug) {
    BenchDevice& device = mBench.plug(kSerialCodecProduct);
    {
        sim::Process process;
        const DeviceHandle handle(process, device.path());
        auto settings = handle.get<OemPortSettings>(ZKIOCTL_GET_PORT_SETTINGS);
        EXPECT_EQ(std::tuple(settings.size, settings.version, settings.VolumeROut), std::tuple(44U, 1U, 127U));
        settings.Port = 0x35;
        settings.MuteROut = 1;
        settings.VolumeLOut = 0x91;
        settings.VolumeLIn = 0x92;
        settings.VolumeRIn = 0x03;
        ASSERT_EQ(handle.set(ZKIOCTL_SET_PORT_SETTINGS, settings), STATUS_SUCCESS);
    }
    device.unplug();
    device.plug();

    StreamingClient client(device.path());
    client.start();
    mBench.sleep(300ms);
    // The last four words carry the settings: 0x91 arrives as 0x11 without its top bit, 0x92 and
    // 0x03 arrive whole, and the muted right output is sent as 0 although its volume is still 127.
    EXPECT_THAT(device.midi().serialWords(), ElementsAre(0xA67F, 0xA700, 0xA47F, 0xA57F,  //
                                                         0xA611, 0xA700, 0xA492, 0xA503));
    // The low six bits are the port value 0x35; the two above them are set as well.
    EXPECT_EQ(device.midi().controlBytes().back(), 0xF5);
}

TEST_F(Codecs, PortSettingsOfAnotherShapeOrProductAreRefused) {
    sim::Process process;
    const DeviceHandle handle(process, mBench.plug(kSerialCodecProduct).path());
    EXPECT_EQ(handle.set(ZKIOCTL_SET_PORT_SETTINGS, OemPortSettings{.size = 40, .Port = 1}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(handle.set(ZKIOCTL_SET_PORT_SETTINGS, OemPortSettings{.version = 2, .Port = 1}),
              STATUS_INVALID_PARAMETER);
    // Ten words are 40 bytes, although the first of them claims 44: the length of the buffer
    // itself has to match too.
    EXPECT_EQ(handle.set(ZKIOCTL_SET_PORT_SETTINGS, std::array<uint32_t, 10>{44, 1, 1}), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(handle.set(ZKIOCTL_GET_PORT_SETTINGS, std::array<uint32_t, 10>{}), STATUS_INVALID_PARAMETER);
    // The refused structures asked for port 1, so a 0 here shows that none of them was stored.
    EXPECT_EQ(handle.get<OemPortSettings>(ZKIOCTL_GET_PORT_SETTINGS).Port, 0U);

    const DeviceHandle other(process, mBench.plug(sim::kAnyDuplexProduct).path());
    // The structure has the right shape this time, so the refusal is due to the product, and has a
    // status of its own.
    EXPECT_EQ(other.set(ZKIOCTL_GET_PORT_SETTINGS, OemPortSettings{}), STATUS_INVALID_DEVICE_STATE);
}

}  // namespace
}  // namespace test
