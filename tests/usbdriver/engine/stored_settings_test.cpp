// The settings' way from the registry to a client and back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shared/selectors_record.h"
#include "tests/support/bench.h"
#include "tests/support/streaming_client.h"
#include "usbdriver/engine/device_settings.h"
#include "usbdriver/kernel/registry.h"

namespace test {
namespace {

using namespace std::chrono_literals;

// Writes settings to the registry, or has a client set them, and checks what a device takes up
// when it is plugged in and what it leaves behind. The bench stores values before the plug,
// stored() reads the registry, and replug() makes the device load everything again. A test of
// stored values therefore has to store first, plug second and ask last. Much of it is about values
// that must not get lost or overwritten, as after a failed configuration or a failed start.
constexpr sim::UsbId kMixerProduct{0x041E, 0x3000};
constexpr sim::UsbId kSyncSelectorProduct{0x0DBA, 0x1000};
constexpr sim::UsbId kInternalClockProduct{0x1210, 0x0018};
// The numbers are the rate, the channels and bits of the inputs, those of the outputs, and the
// configuration.
constexpr StreamFormat kFactoryFormat = {44100, 2, 16, 2, 16, 0};

class StoredSettings : public testing::Test {
protected:
    DeviceHandle plugAndOpen(sim::UsbId product) {
        device = &bench.plug(product, sim::findProduct(product)->bestSpeed());
        return {process, device->path()};
    }

    // The handle is closed before its device goes, and opened by the path the device has after it
    // is back.
    void replug(DeviceHandle& handle) {
        handle.close();
        device->unplug();
        device->plug();
        handle = {process, device->path()};
    }

    std::optional<uint32_t> stored(const std::string& name, const std::string& subkey = "") {
        return bench.machine().registry().dword(Bench::parametersKey() + subkey, name);
    }

    Bench bench;
    BenchDevice* device = nullptr;
    sim::Process process;
};

TEST_F(StoredSettings, StartFromTheDefaults) {
    bench.storeParameter("BufferSize", 99);
    const StreamState state = plugAndOpen(sim::kClassDuplex).streamState();

    EXPECT_EQ(state.format, kFactoryFormat);
    EXPECT_EQ(state.PerformanceMode, 4U);
    // The stored 99 is not taken up; 256 is the size that goes with mode 4.
    EXPECT_EQ(state.BufferSize, 256U);
    EXPECT_EQ(state.inputLatency, 392U);
}

TEST_F(StoredSettings, SurviveAReplug) {
    DeviceHandle handle = plugAndOpen(sim::kClassDuplex);
    ASSERT_EQ(handle.setFormat({96000, 8, 24, 2, 32, 0}), STATUS_SUCCESS);
    handle.setPerformanceMode(5);
    handle.property(ZKPROP_SET_CHANNEL_ROUTE, ChannelRouteProperty{1, 31, 4});
    // The map has the entries 0 to 31, and output 33 lands in entry 1, which is 33 - 32;
    // ROUTING_OUT_1 and the last check below show it.
    handle.property(ZKPROP_SET_CHANNEL_ROUTE, ChannelRouteProperty{0, 33, 0});

    // BufferSize was not set by the client: 512 comes with mode 5. ROUTING_OUT_31 was left alone
    // and is stored as its own number.
    const std::pair<const char*, uint32_t> values[] = {
        {"Frequency", 96000},  {"InChannels", 8},      {"InResolution", 24},  {"OutChannels", 2},
        {"OutResolution", 32}, {"PerformanceMode", 5}, {"BufferSize", 512},   {"Configuration", 0},
        {"ROUTING_IN_31", 4},  {"ROUTING_OUT_1", 0},   {"ROUTING_OUT_31", 31}};
    for (const auto& [name, value] : values) {
        EXPECT_EQ(stored(name), value) << name;
    }

    replug(handle);
    EXPECT_EQ(handle.streamState().format, (StreamFormat{96000, 8, 24, 2, 32, 0}));
    EXPECT_EQ(handle.streamState().PerformanceMode, 5U);
    EXPECT_EQ(handle.property<ChannelRouteProperty>(ZKPROP_GET_CHANNEL_ROUTE, ChannelRouteProperty{1, 31}).source, 4);
    EXPECT_EQ(handle.property<ChannelRouteProperty>(ZKPROP_GET_CHANNEL_ROUTE, ChannelRouteProperty{0, 1}).source, 0);
}

// A port that has no room for the stored format, say. The next port may have.
TEST_F(StoredSettings, OutliveAConfigurationThatCouldNotBeSelected) {
    const std::pair<const char*, uint32_t> values[] = {
        {"Frequency", 96000}, {"InResolution", 24},  {"OutResolution", 24}, {"PerformanceMode", 2},
        {"ClockSource", 1},   {"DigitalOutMode", 1}, {"ROUTING_IN_0", 3},   {"ROUTING_OUT_1", 5}};
    for (const auto& [name, value] : values) {
        bench.storeParameter(name, value);
    }
    // Added without being plugged, so that the fault is in place before the first control request.
    device = &bench.add(sim::kClassDuplex);
    bool refused = false;
    device->faults().tamperWithControl = [&](const sim::SetupPacket& setup, sim::Handshake& handshake, auto&) {
        // Stalls the first request for a configuration other than 0, and that one only. The
        // exchange stands last, so requests that do not match leave the one refusal unspent, and
        // the replug below goes through.
        if (setup.request == sim::kSetConfiguration && setup.value != 0 && !std::exchange(refused, true)) {
            handshake = sim::Handshake::Stall;
        }
    };
    device->plug();
    ASSERT_TRUE(device->isStarted());
    DeviceHandle handle(process, device->path());
    // The device runs on the defaults meanwhile, and these must not be written over the stored
    // values when it is unplugged.
    EXPECT_EQ(handle.streamState().format, kFactoryFormat);
    EXPECT_EQ(handle.streamState().PerformanceMode, 4U);

    replug(handle);
    for (const auto& [name, value] : values) {
        EXPECT_EQ(stored(name), value) << name;
    }
    EXPECT_EQ(handle.streamState().format, (StreamFormat{96000, 2, 24, 2, 24, 0}));
    EXPECT_EQ(handle.streamState().PerformanceMode, 2U);
    EXPECT_EQ(handle.property<ChannelRouteProperty>(ZKPROP_GET_CHANNEL_ROUTE, ChannelRouteProperty{0, 1}).source, 5);
}

// A value that could not be read would pass for its default, and be saved as that.
TEST_F(StoredSettings, AreLoadedWhenMemoryIsShort) {
    bench.storeParameter("Frequency", 96000);
    bench.storeParameter("ROUTING_IN_0", 4);
    StreamState state;
    ChannelMap inputMap;
    ChannelMap outputMap;
    bench.machine().failAllocation(1);
    deviceSettingsLoad(state, kParametersKey, DeviceSpecific(), inputMap, outputMap);

    // The failure is still unspent, so the load got by without allocating.
    EXPECT_FALSE(bench.machine().hasFailedAllocation());
    EXPECT_EQ(state.format.rate, 96000U);
    EXPECT_EQ(inputMap.route[0], 4);
}

// A stored format that no device could have is taken for none: the device comes up as it would with nothing stored,
// which for a product with channel counts of its own is 24 bits at 44.1 kHz. Only the format falls back; the user's
// other settings stand.
TEST_F(StoredSettings, FallBackWhenTheFormatIsImpossible) {
    bench.storeParameter("PerformanceMode", 2);
    bench.storeParameter("ROUTING_IN_0", 3);
    const std::pair<sim::UsbId, StreamFormat> kProducts[] = {
        {sim::kClassDuplex, kFactoryFormat},
        {sim::kAnyIsocProduct, {44100, 2, 24, 2, 24, 0}},
    };
    for (const auto& [id, expected] : kProducts) {
        for (const StoredFormat format : {StoredFormat{0, 2, 24, 2, 24}, StoredFormat{48000, 33, 24, 2, 24},
                                          StoredFormat{48000, 2, 24, 0xFFFFFFFF, 24}}) {
            SCOPED_TRACE(sim::toString(id) + ": " + std::to_string(format.rate) + " Hz, " +
                         std::to_string(format.inChannels) + " in, " + std::to_string(format.outChannels) + " out");
            // Written anew for each device, as the one before may have stored the format it fell
            // back to.
            bench.storeFormat(format);
            const DeviceHandle handle = plugAndOpen(id);
            EXPECT_EQ(handle.streamState().format, expected);
            EXPECT_EQ(handle.streamState().PerformanceMode, 2U);
            EXPECT_EQ(
                handle.property<ChannelRouteProperty>(ZKPROP_GET_CHANNEL_ROUTE, ChannelRouteProperty{1, 0}).source, 3);
        }
    }
}

TEST_F(StoredSettings, AreBroughtIntoRange) {
    bench.storeParameter("PerformanceMode", 9);
    bench.storeParameter("ClockSource", 5);
    bench.storeParameter("USB1Mode", 2);
    bench.storeParameter("DigitalOutMode", 2);
    const StreamState state = plugAndOpen(sim::kClassDuplex).streamState();
    EXPECT_EQ(state.PerformanceMode, 9U);
    EXPECT_EQ(state.BufferSize, 256U);
    // The 5, 2 and 2 stored above are out of range and each falls back to 0; the sum checks the
    // three at once.
    EXPECT_EQ(state.digital.ClockSource + state.digital.USB1Mode + state.digital.DigitalOutMode, 0U);

    for (const char* name : {"ClockSource", "USB1Mode", "DigitalOutMode"}) {
        bench.storeParameter(name, 1);
    }
    // A 1 is in range, but this product takes up only the digital output mode; its clock source
    // and USB 1 mode stay 0.
    const DeviceHandle internalOnly = plugAndOpen(kInternalClockProduct);
    EXPECT_EQ(internalOnly.property(ZKPROP_GET_CLOCK_SOURCE), 0U);
    EXPECT_EQ(internalOnly.property(ZKPROP_GET_USB1_MODE), 0U);
    EXPECT_EQ(internalOnly.property(ZKPROP_GET_DIGITAL_OUT_MODE), 1U);
}

TEST_F(StoredSettings, KeepTheMixerOfEachModel) {
    DeviceHandle handle = plugAndOpen(kMixerProduct);
    auto mixer = handle.get<SelectorsRecord>(ZKIOCTL_GET_SELECTORS);
    EXPECT_EQ(mixer.loaded, 0);

    mixer.outBank.strips[1].volumes[1].Volume = -0x40;
    mixer.monitorBank.strips[2].Mute = 1;
    mixer.inBank.selection = 0b100;
    handle.set(ZKIOCTL_SET_SELECTORS, mixer);
    EXPECT_EQ(handle.takeNotification().what, 16U);
    // The subkey is made of the two ids in hexadecimal without leading zeros: 0x041E and 0x3000
    // give _41E_3000.
    EXPECT_EQ(stored("Version", "\\_41E_3000"), 2092800U);
    // A negative volume is kept as its two's complement: -0x40 is 0xFFFFFFC0 in 32 bits.
    EXPECT_EQ(stored("Out1Volume1", "\\_41E_3000"), 0xFFFFFFC0);
    EXPECT_EQ(stored("Monitor2Mute", "\\_41E_3000"), 1U);
    EXPECT_EQ(stored("InSelection", "\\_41E_3000"), 4U);

    // Wipes the mixer in the device, so what it has after the replug can only have come from the
    // registry.
    device->mixer() = {};
    replug(handle);
    EXPECT_EQ(device->mixer().volume(18, 2), -0x40);
    EXPECT_EQ(device->mixer().mute(6), 1);
    // The record selects by bit and the device by a number from 1: 0b100 has bit 2 set, the third
    // choice.
    EXPECT_EQ(device->mixer().selection(11), 3);
}

TEST_F(StoredSettings, IgnoreTheMixerOfAnotherVersion) {
    // One less than the version the driver writes, 2092800, which is enough for the stored mute to
    // be ignored.
    bench.machine().registry().setDword(Bench::parametersKey() + "\\_41E_3000", "Version", 2092799);
    bench.machine().registry().setDword(Bench::parametersKey() + "\\_41E_3000", "Monitor2Mute", 1);

    const auto mixer = plugAndOpen(kMixerProduct).get<SelectorsRecord>(ZKIOCTL_GET_SELECTORS);

    EXPECT_EQ(mixer.monitorBank.strips[2].Mute, 0);
    EXPECT_EQ(mixer.outBank.strips[1].volumes[0].Volume, sim::Mixer::kDefaultVolume);
}

TEST_F(StoredSettings, AreNotOverwrittenByADeviceThatNeverStarted) {
    bench.storeFormat({48000, 2, 24, 2, 24});
    BenchDevice& failing = bench.add(kMixerProduct, sim::Speed::Full);
    // Set before the plug, so that the start fails. The unplug then removes a device that never
    // ran, and this must write neither a format nor a mixer subkey.
    failing.port().faults().startStatus = STATUS_UNSUCCESSFUL;
    failing.plug();
    failing.unplug();

    EXPECT_EQ(stored("Frequency"), 48000U);
    EXPECT_TRUE(bench.machine().registry().subkeys(Bench::parametersKey()) == std::vector<std::string>{"MME"});
}

TEST_F(StoredSettings, TellTheClientWhenASelectionReconfiguredTheDevice) {
    const DeviceHandle handle = plugAndOpen(kSyncSelectorProduct);
    auto selectors = handle.get<SelectorsRecord>(ZKIOCTL_GET_SELECTORS);
    const uint32_t resets = device->port().statistics().resets;

    selectors.inBank.selection = 2;
    handle.request(ZKIOCTL_SET_SELECTORS, &selectors, sizeof(selectors));
    EXPECT_EQ(selectors.reconfigured, 1);
    EXPECT_EQ(selectors.SyncSelection, 2);
    EXPECT_EQ(device->port().statistics().resets, resets + 1);

    handle.takeNotification();
    // Sends back the record as answered, with reconfigured still 1, so the 0 below has to come
    // from the driver.
    handle.request(ZKIOCTL_SET_SELECTORS, &selectors, sizeof(selectors));
    EXPECT_EQ(selectors.reconfigured, 0);
    EXPECT_EQ(handle.takeNotification().what, 0U) << "nothing has changed";
}

}  // namespace
}  // namespace test
