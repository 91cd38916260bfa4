// What a device's start makes of its descriptors and of the stored format, where the ordinary case does not apply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "shared/device_description_table.h"
#include "shared/fixed_format.h"
#include "tests/support/bench.h"
#include "tests/support/device_handle.h"
#include "tests/usbdriver/descriptors/descriptor_builder.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using Words = std::array<uint32_t, 6>;

// Google Test builds a new fixture for each test, so every test starts with a bench and a client
// process of its own.
class FormatChoice : public testing::Test {
protected:
    DeviceHandle open(const BenchDevice& device) { return {mProcess, device.path()}; }

    std::unique_ptr<DeviceDescriptionTable> tableOf(const BenchDevice& device) {
        // The handle is a temporary that ends with this statement, so the caller keeps a table on
        // the heap and no open handle beside it.
        return open(device).getLarge<DeviceDescriptionTable>(ZKIOCTL_GET_DESCRIPTION_TABLE);
    }

    // The product, with a configuration descriptor set other than its own.
    BenchDevice& plugDescribedAs(sim::UsbId id, sim::Bytes set) {
        BenchDevice& device = mBench.add(id);
        sim::Descriptors descriptors = device.descriptors();
        descriptors.configurations = {std::move(set)};
        // The set has to be exchanged between add and plug: plugging starts the device, and the
        // start is what reads the descriptors.
        device.replaceDescriptors(descriptors);
        device.plug();
        return device;
    }

    Bench mBench;
    sim::Process mProcess;
};

TEST_F(FormatChoice, AStoredFormatThatTheDeviceLacksFallsBackToTheNearest) {
    constexpr sim::UsbId kOrdinaryStereo{0x0A92, 0x0011};
    const struct {
        const char* name;
        sim::UsbId id;
        StoredFormat stored;
        // Both columns read rate, input channels, input bits, output channels, output bits, and
        // last the zero-based configuration. A format that is not offered loses its rate as well:
        // 48000 Hz with 8 channels ends at 44100 Hz in 16 bits, although the row after it shows
        // the same product running 48000 Hz in 24 bits. A configuration that does not exist costs
        // nothing but itself, 3 becoming 0.
        Words chosen;
    } cases[] = {
        {"too high a rate", kOrdinaryStereo, {192000, 2, 24, 2, 24}, {44100, 2, 16, 2, 16, 0}},
        {"too many channels", kOrdinaryStereo, {48000, 8, 24, 8, 24}, {44100, 2, 16, 2, 16, 0}},
        {"a missing configuration", kOrdinaryStereo, {48000, 2, 24, 2, 24, 3}, {48000, 2, 24, 2, 24, 0}},
        {"no input wanted", kOrdinaryStereo, {48000, 0, 24, 2, 24}, {48000, 0, 24, 2, 24, 0}},
        {"no input there", sim::kClassPlaybackOnly, {48000, 2, 24, 2, 24}, {48000, 0, 0, 2, 24, 0}},
        {"the same channels at another resolution",
         sim::kClassTwoConfigurations,
         {96000, 4, 16, 4, 16, 1},
         {44100, 4, 24, 4, 24, 1}},
        {"the search downwards", sim::kClassTwoConfigurations, {48000, 2, 16, 2, 16, 1}, {44100, 4, 24, 4, 24, 1}},
        {"the product's own format", {0x0A4A, 0xD064}, {}, {96000, 16, 24, 16, 24, 0}},
        {"its own format at 16 bits", {0x0A92, 0x0081}, {}, {96000, 2, 16, 4, 16, 0}},
        {"a bulk product runs both ways", {0x0A4A, 0xCF00}, {96000, 0, 24, 0, 24}, {96000, 16, 24, 8, 24, 0}},
        {"fixed channels at the stored rate", {0x1210, 0x0019}, {88200, 2, 16, 2, 16}, {88200, 10, 24, 4, 24, 0}},
        {"channels by the firmware", {0x15E4, 0x0071}, {48000, 2, 16, 2, 16}, {44100, 2, 24, 8, 24, 0}},
        {"a product that needs both directions", {0x0CCD, 0x0014}, {48000, 0, 16, 2, 24}, {48000, 2, 24, 2, 24, 0}},
    };
    for (const auto& row : cases) {
        // This must come before the plug, since the start looks the format up. The removal at the
        // end of the previous row has stored the format that ran there, so a row that skipped this
        // step would inherit it.
        mBench.storeFormat(row.stored);
        BenchDevice& device = mBench.plug(row.id);
        DeviceHandle handle = open(device);
        // The cast compares the whole format at once and compiles only while it is exactly six
        // 32-bit words, so a field added to it has to be added to the table above too.
        EXPECT_EQ(std::bit_cast<Words>(handle.streamState().format), row.chosen) << row.name;
        handle.close();
        // An open handle would hold up the removal, which stores the format.
        device.unplug();
    }
}

TEST_F(FormatChoice, RestartsLeaveTheModelAsTheFirstStartMadeIt) {
    const BenchDevice& device = mBench.plug({0x0A92, 0x0111});
    const DeviceHandle handle = open(device);
    const auto first = tableOf(device);
    // Counted with the test's own handle open and the one from tableOf gone. The second count is
    // taken in the same state, so a difference can come only from the four restarts between them.
    const size_t resources = mBench.machine().resourcesInUse();

    for (const uint32_t rate : {48000, 96000, 88200, 44100}) {
        ASSERT_EQ(handle.setFormat({rate, 18, 24, 8, 24}), STATUS_SUCCESS);
    }

    EXPECT_EQ(mBench.machine().resourcesInUse(), resources);
    // The comparison covers the whole structure, padding and unused entries included, so the
    // driver has to fill those the same way each time. A restart that appended to the model
    // instead of rebuilding it would show up here or in the count of fixed formats below.
    EXPECT_EQ(std::memcmp(tableOf(device).get(), first.get(), sizeof(*first)), 0);
    EXPECT_EQ(handle.property(ZKPROP_GET_FIXED_FORMAT_COUNT), 8U);
}

TEST_F(FormatChoice, FiltersRemoveOnlyWhatTheProductCannotRun) {
    const sim::Bytes set = configurationSet(
        1, {setting(0, 0), setting(0, 1, 1), formatRange(2, 24, 32000, 96000), format(2, 16, {44100, 48000, 96000}),
            format(1, 16, {44100}), formatRange(2, 20, 44100, 48000), endpoint(0x02, 600)});
    // The set above contains the combination of every row, so a false is the work of a filter and
    // not of a missing descriptor. For example, 48000 Hz in 24 bits lies within 32000 to 96000,
    // and 96000 Hz is listed for 16 bits, yet the first product is offered neither.
    const struct {
        sim::UsbId id;
        uint32_t rate;
        uint32_t channels;
        uint32_t bits;
        bool offered;
    } cases[] = {
        {{0x1654, 0x0104}, 48000, 2, 24, false},
        {{0x1654, 0x0104}, 48000, 2, 20, true},
        {{0x1654, 0x0104}, 48000, 2, 16, true},
        {{0x1654, 0x0104}, 96000, 2, 16, false},
        {{0x1654, 0x0104}, 44100, 1, 16, false},
        // Its 16-bit formats go only when a 24-bit one lists its rates.
        {{0x0CCD, 0x0014}, 44100, 2, 16, true},
    };
    for (const auto& row : cases) {
        const auto table = tableOf(plugDescribedAs(row.id, set));
        // The call takes the bits before the channels, the reverse of the order in the rows.
        EXPECT_EQ(findAltSetting(*table, 0, row.rate, row.bits, row.channels, false, true).found, row.offered)
            << sim::toString(row.id) << ' ' << row.rate << ' ' << row.channels << 'x' << row.bits;
    }
}

TEST_F(FormatChoice, MidiIsFoundInTheOutputSettingWhenNoInterfaceIsVendorSpecific) {
    constexpr size_t kClassOffset = 5;
    for (const sim::Product& product : sim::allProducts()) {
        if (product.family != sim::Family::IsocProtocol || !product.has(sim::kVendorMidi)) {
            continue;
        }
        sim::Bytes set = sim::AudioDevice(product, product.bestSpeed()).descriptors().configurations.front();
        for (const uint8_t number : {0, 1}) {
            // The search yields a view into the set itself, so the write below turns the class of
            // that idle setting from 0xFF, vendor-specific, into 0 in place. Offset 5 is the class
            // byte of a USB interface descriptor. The assertion keeps the write from going through
            // an empty view.
            const auto idle = std::ranges::search(set, setting(number, 0, 0, 0xFF, 0));
            ASSERT_FALSE(idle.empty());
            idle[kClassOffset] = 0;
        }
        BenchDevice& device = plugDescribedAs(product.id, set);
        EXPECT_EQ(device.node().children.size(), 2U) << "system sound and MIDI on " << sim::toString(product.id);
        device.unplug();
    }
}

TEST_F(FormatChoice, RepairsSkipWhatTheDescriptorsLack) {
    const sim::UsbId kRepaired[] = {{0x0DBA, 0x1000}, {0x1604, 0x8006}, {0x03EB, 0x4308}, {0x0D8C, 0x0302},
                                    {0x0A4A, 0x6A02}, {0x20B1, 0x0002}, {0x0A4A, 0xD064}, {0x15E4, 0x0070}};
    for (const sim::UsbId id : kRepaired) {
        // One idle setting without endpoints or formats is all that these products get here. Their
        // repairs must neither fail the start nor invent an entry.
        const BenchDevice& device = plugDescribedAs(id, configurationSet(1, {setting(0, 0, 0, 0xFF, 0)}));
        ASSERT_TRUE(device.isStarted()) << sim::toString(id);
        EXPECT_EQ(tableOf(device)->configurations[0].interfaces[0].entryCount, 0) << sim::toString(id);
    }
}

TEST_F(FormatChoice, TheHandshakeIsRepeatedUntilTheDeviceAnswersAndThenGivenTime) {
    BenchDevice& device = mBench.add(sim::UsbId{0x0926, 0x0100});
    int refusals = 2;
    device.faults().tamperWithControl = [&](const sim::SetupPacket& setup, sim::Handshake& handshake, sim::Bytes&) {
        // The counter moves only for vendor reads, because the conditions before it are tested
        // first. It refuses the first two and lets later ones through, so the log should show
        // three tries.
        if (setup.type == sim::RequestType::Vendor && setup.in && refusals-- > 0) {
            handshake = sim::Handshake::Stall;
        }
    };
    const sim::Time before = mBench.machine().now();
    device.plug();

    EXPECT_EQ(std::ranges::count_if(device.controlLog(),
                                    [](const sim::ControlRequest& request) {
                                        return request.setup.index == 0x01F0 && request.data == sim::Bytes{0x81};
                                    }),
              3);
    // This is the simulated machine's clock, so the test itself does not have to wait five
    // seconds.
    EXPECT_GT(mBench.machine().now() - before, 5s);
}

TEST_F(FormatChoice, MissingAndGenericNamesAreReplaced) {
    const struct {
        sim::UsbId id;
        const char* vendor;
        const char* product;
    } cases[] = {{sim::kClassDuplex, "Unknown vendor", "USB Device"},
                 {{0x0DBA, 0x1000}, "Unknown vendor", "Quill"},
                 {{0x0C45, 0x17EF}, "", "Corvid Deck"}};
    for (const auto& row : cases) {
        BenchDevice& device = mBench.add(row.id);
        sim::Descriptors descriptors = device.descriptors();
        descriptors.strings.resize(1);
        device.replaceDescriptors(descriptors);
        device.plug();

        using Text = std::array<char, 256>;
        EXPECT_STREQ(open(device).property<Text>(ZKPROP_GET_VENDOR_NAME).data(), row.vendor);
        EXPECT_STREQ(open(device).property<Text>(ZKPROP_GET_PRODUCT_NAME).data(), row.product);
    }
}

}  // namespace
}  // namespace test
