// Loading the driver and starting a device: in the two special modes, against refusals, and over again.
#include <gmock/gmock.h>

#include <cstring>

#include "shared/device_description_table.h"
#include "shared/selectors_record.h"
#include "tests/usbdriver/kernel/device_fixture.h"

namespace test {
namespace {

// These tests load the driver and start simulated devices on a bench whose registry, clock and
// allocator they control. What a start reads or trips over, such as service flags, stored
// parameters, faults or altered descriptors, has to be in place before the device is plugged in,
// so tests that prepare the device itself use add() and plug it later. The outcome is judged from
// outside, by start status, child nodes, registry, debug log and the device's answers to handles.
// The restart tests reach the same configuration code through a format change and compare what
// they find with what the first start left.
constexpr sim::UsbId kHighSpeedOnlyProduct{0x0644, 0x8034};

// Call it before the plug that is meant to see the flag, since it is the start of a device that
// reads the flag and takes it back.
void setServiceFlag(Bench& bench, const std::string& name) {
    bench.machine().registry().setDword(Bench::serviceKey(), name, 1);
}

// Keeps the order of the node's own list, which the ElementsAre check relies on, and copies the
// texts so that the result outlives the child nodes.
std::vector<std::string> childrenOf(const BenchDevice& device) {
    std::vector<std::string> descriptions;
    for (const sim::DeviceNode* child : device.node().children) {
        descriptions.push_back(child->description);
    }
    return descriptions;
}

// No device is plugged in here, so everything that changes in the registry is the work of the load
// itself. The round without an installation is the counterproof that an ordinary load keeps the
// same settings.
TEST(DriverLoad, AnInstallationAloneDiscardsTheStoredSettings) {
    for (const bool installing : {false, true}) {
        Bench bench;
        sim::Registry& registry = bench.machine().registry();
        // The first key has a subkey, and Windows deletes no key that still has one, so the driver
        // has to clear the models from the bottom up.
        const std::string models[] = {R"(\_A4A_3)", R"(\_A4A_3\Deeper)", R"(\_644_8020)"};
        bench.storeParameter("Frequency", 96000);
        for (const std::string& model : models) {
            registry.setDword(Bench::parametersKey() + model, "Version", 1);
        }
        // The ordinary round writes a zero instead of leaving the value out, so that the flag can
        // be compared with a number in both rounds below.
        registry.setDword(Bench::serviceKey(), "DRIVERSETUPACTIVE", installing ? 1 : 0);
        const std::string service = sim::usbDriverPackage().service;
        ASSERT_NE(bench.machine().drivers().load(service), nullptr);

        EXPECT_EQ(registry.dword(Bench::parametersKey(), "Frequency").has_value(), !installing);
        for (const std::string& model : models) {
            EXPECT_EQ(registry.hasKey(Bench::parametersKey() + model), !installing) << model;
        }
        // Expected in both rounds, so the parameters key and its MME subkey must exist after an
        // installation too, even though the stored settings beneath them are gone.
        for (const std::string& key : {Bench::serviceKey(), Bench::parametersKey(), Bench::parametersKey() + "\\MME"}) {
            EXPECT_EQ(registry.dword(key, "Check"), 0U) << key;
        }
        // Only a device consumes the flag.
        EXPECT_EQ(registry.dword(Bench::serviceKey(), "DRIVERSETUPACTIVE"), installing ? 1U : 0U);

        // The log belongs to this round's bench, so the two lines counted next come from this
        // single load and unload.
        bench.machine().drivers().unload(service);
        EXPECT_EQ(bench.machine().debugLog().count("LOAD TZ3 USB ASIO driver (USB) v2.9.28.0 built:"), 2U);
    }
}

// The overlooked failure is the full-speed port: without the flag, the same product at the same
// speed never gets its "TZ3 USB" child, as a later test shows. Here that child is merely held
// back, and appears once the installer asks for the children anew.
TEST(DeviceStart, AnInstallationHidesTheChildrenAndOverlooksAFailureUntilItEnds) {
    Bench bench;
    setServiceFlag(bench, "DRIVERSETUPACTIVE");
    BenchDevice& device = bench.plug(kHighSpeedOnlyProduct, sim::Speed::Full);
    EXPECT_EQ(bench.machine().registry().dword(Bench::serviceKey(), "DRIVERSETUPACTIVE"), 0U);
    EXPECT_TRUE(childrenOf(device).empty());

    sim::Process installer(sim::Token::administrator());
    const DeviceHandle handle(installer, device.path());
    EXPECT_EQ(handle.request(ZKIOCTL_IoInvalidateDeviceRelations).status, STATUS_SUCCESS);
    // Plug and Play asks for the children again on its own time, so the list is worth reading only
    // after it has settled.
    bench.machine().plugAndPlay().settle();
    EXPECT_THAT(childrenOf(device), testing::ElementsAre("Midi Device", "TZ3 USB"));

    // The user need not plug the device in again before choosing a format.
    StreamFormat format = handle.streamState().format;
    format.rate = 48000;
    EXPECT_EQ(handle.setFormat(format), STATUS_SUCCESS);
    EXPECT_EQ(handle.streamState().format, format);
}

// Two devices of the same product are plugged in one after the other, so the flag is all that can
// make the difference: the first start uses it up and the second runs as usual.
TEST(DeviceStart, TheUpdatersFlagLeavesTheNextDeviceAloneUnconfigured) {
    Bench bench;
    setServiceFlag(bench, "FWUPDATER");
    BenchDevice& updated = bench.plug(sim::kAnyBulkProduct);
    const BenchDevice& other = bench.plug(sim::kAnyBulkProduct);
    // Configuration 0 is what USB calls the unconfigured state, in which a device answers on its
    // control pipe alone. That is enough for the firmware version read below.
    EXPECT_EQ(updated.configuration(), 0);
    EXPECT_TRUE(childrenOf(updated).empty());
    EXPECT_EQ(other.configuration(), 1);

    sim::Process updater(sim::Token::administrator());
    DeviceHandle handle(updater, updated.path() + "\\FW_UPDATE");
    EXPECT_NE(handle.property(ZKPROP_GET_FIRMWARE_VERSION), 0U);
    handle.close();
    bench.machine().plugAndPlay().remove(updated.node());
    // Checked after the removal because Windows uses this same request to deselect a
    // configuration. The driver must therefore not send it on the way out either, for a device it
    // never configured.
    EXPECT_FALSE(updated.port().statistics().requests.contains(URB_FUNCTION_SELECT_CONFIGURATION));
}

// Such a device counts as started, so that a program can open it and learn its speed, but it gets
// no sound child and no stream handle.
TEST(DeviceStart, ADeviceThatLacksItsHighSpeedStartsOnlyToSaySo) {
    for (const sim::UsbId id : {kHighSpeedOnlyProduct, sim::UsbId{0x0644, 0x8017}}) {
        Bench bench;
        const BenchDevice& device = bench.plug(id, sim::Speed::Full);
        EXPECT_TRUE(bench.machine().debugLog().contains("works only on a high-speed port"));
        EXPECT_THAT(childrenOf(device), testing::Not(testing::Contains("TZ3 USB")));
        sim::Process process;
        EXPECT_EQ(DeviceHandle(process, device.path()).get<uint32_t>(ZKIOCTL_GET_HIGH_SPEED), 0U);
        EXPECT_EQ(DeviceHandle(process, device.path() + kControlFile).openStatus(), STATUS_SUCCESS);
        EXPECT_EQ(DeviceHandle(process, device.path() + kIoFile).openStatus(), STATUS_INVALID_PARAMETER);
        // An administrator is used so that the refusal can't be put down to missing rights. It
        // comes from the state of the device.
        sim::Process updater(sim::Token::administrator());
        EXPECT_EQ(DeviceHandle(updater, device.path() + "\\FW_UPDATE").openStatus(), STATUS_INVALID_PARAMETER);
    }
}

TEST(DeviceStart, FailsWithTheReasonAndSucceedsOnceThatIsGone) {
    // Builds a preparation step for the table below. Everything is captured by value because the
    // handler stays with the device long after this call has returned.
    const auto stall = [](uint8_t request, std::optional<uint8_t> descriptorType = {}) {
        return [=](BenchDevice& device) {
            device.faults().tamperWithControl = [=](const sim::SetupPacket& setup, sim::Handshake& handshake, auto&) {
                // In a descriptor request the high byte of the value is the descriptor type, so
                // 0x0200 asks for type 2. Without a given type, value_or() yields that same byte,
                // the comparison holds for every value, and the request code alone decides.
                if (setup.type == sim::RequestType::Standard && setup.request == request &&
                    descriptorType.value_or(setup.value >> 8) == setup.value >> 8) {
                    handshake = sim::Handshake::Stall;
                }
            };
        };
    };
    const struct {
        const char* what;
        std::function<void(BenchDevice&)> prepare;
        NTSTATUS expected;
    } cases[] = {
        {"the hub's start", [](BenchDevice& device) { device.port().faults().startStatus = STATUS_NO_SUCH_DEVICE; },
         STATUS_NO_SUCH_DEVICE},
        {"silence", [](BenchDevice& device) { device.faults().failControl(0, sim::Handshake::Nak); }, STATUS_CANCELLED},
        {"device descriptor", stall(sim::kGetDescriptor, sim::kDeviceDescriptor), STATUS_UNSUCCESSFUL},
        {"configuration descriptor", stall(sim::kGetDescriptor, sim::kConfigurationDescriptor),
         STATUS_INVALID_DEVICE_STATE},
        // The defaults are tried too, but the stored format stays for the next start.
        {"selection", stall(sim::kSetConfiguration), STATUS_UNSUCCESSFUL},
        {"names", stall(sim::kGetDescriptor, sim::kStringDescriptor), STATUS_SUCCESS},
    };
    // A bench for each case keeps the faults apart. The device is added without being plugged in,
    // since the faults must be there when its first request arrives.
    for (const auto& [what, prepare, expected] : cases) {
        SCOPED_TRACE(what);
        Bench bench;
        bench.storeParameter("Frequency", 96000);
        BenchDevice& device = bench.add(sim::kClassDuplex);
        prepare(device);
        device.plug();
        EXPECT_EQ(device.node().startStatus, expected);
        // Holds for the failed starts as well as for the one that succeeds without names: a start
        // that fails must not write over the user's format.
        EXPECT_EQ(bench.machine().registry().dword(Bench::parametersKey(), "Frequency"), 96000U);

        // The same device, registry and loaded driver go on to the second start, so anything the
        // failed start had left behind would show here. Both sets of faults are cleared, as the
        // cases use the device's as well as the port's.
        device.unplug();
        device.faults() = {};
        device.port().faults() = {};
        device.plug();
        EXPECT_TRUE(device.isStarted());
    }
}

// Its start, and every request of its clients, waits for the device under the dispatch lock.
TEST(DeviceStart, EndsSoonOnADeviceThatStopsAnsweringAtAnyPoint) {
    // Measured on the machine's simulated clock.
    constexpr sim::Duration kLongestStart = 30s;
    // The longest mixer, a product that asks for its rate until the device is ready, and a vendor protocol.
    for (const sim::UsbId id : {sim::UsbId{0x041E, 0x3020}, sim::UsbId{0x0499, 0x100B}, sim::kAnyBulkProduct}) {
        // Counted on a start without faults, in a bench that is gone before the real rounds begin,
        // and then used as the number of points at which the device can fall silent.
        size_t transfers = 0;
        {
            Bench bench;
            BenchDevice& device = bench.plug(id, sim::Speed::Full);
            transfers = device.controlLog().size();
        }
        // The upper end is included. If a clean start takes 3 transfers, the rounds run with 0, 1,
        // 2 and 3 answered, and in the last the device goes silent after them all.
        for (size_t answered = 0; answered <= transfers; ++answered) {
            Bench bench;
            BenchDevice& device = bench.add(id, sim::Speed::Full);
            // The device never recovers, so retrying can't rescue the start. It has to give up,
            // and the time for all its attempts together must fit the limit.
            device.faults().failControl(answered, sim::Handshake::Nak, sim::Faults::kForever);
            const sim::Time before = bench.machine().now();
            device.plug();
            EXPECT_LE(bench.machine().now() - before, kLongestStart) << sim::toString(id) << " after " << answered;
        }
    }
}

// Fails a different allocation in each round. A start may survive the loss of some of them, so the
// test does not ask for failure, but rules out a started device without the ring.
TEST(DeviceStart, FailsWithoutTheRingThatSystemSoundPlaysInto) {
    constexpr size_t kFirstAllocationsOfAddDevice = 12;
    for (size_t failing = 1; failing <= kFirstAllocationsOfAddDevice; ++failing) {
        Bench bench;
        BenchDevice& device = bench.add(sim::kAnyDuplexProduct);
        bench.machine().failAllocation(failing);
        device.plug();
        // The order of the two conditions matters: the extension is looked up only if the device
        // has started, since after a failed start there may be no attached device to take it from.
        EXPECT_TRUE(!device.isStarted() || extensionOf(device).m_cMmeLink.clientSM() != nullptr) << failing;
    }
}

TEST(DeviceStart, FailsRatherThanGoOnWithAPartOfTheDescriptors) {
    Bench bench;
    BenchDevice& device = bench.add(sim::kClassDuplex);
    // The failure is set up from within the request for the configuration descriptor, so that it
    // strikes while the descriptors are being dealt with, however many allocations the start has
    // made before.
    device.faults().tamperWithControl = [&](const sim::SetupPacket& setup, auto&, auto&) {
        if (setup.request == sim::kGetDescriptor && setup.value >> 8 == sim::kConfigurationDescriptor) {
            bench.machine().failAllocation(20);
        }
    };
    device.plug();
    EXPECT_EQ(device.node().startStatus, STATUS_INSUFFICIENT_RESOURCES);
}

// Calls the configuration directly at a moment no client could hit reliably: the device is off the
// bus, but the driver has not yet handled its removal.
TEST(DeviceStart, ADeviceThatIsPulledOutWhileItIsConfiguredKeepsItsStoredFormat) {
    Bench bench;
    bench.storeParameter("Frequency", 96000);
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    {
        // The removal needs this lock, so the extension stays alive for the call below. The scope
        // has to end before settle(), which would otherwise wait for a removal that can't proceed.
        const KernelDispatchLock holdsBackTheRemoval(extensionOf(device));
        device.port().unplug();
        EXPECT_EQ(extensionOf(device).configureDevice(false), STATUS_DEVICE_NOT_CONNECTED);
    }
    bench.machine().plugAndPlay().settle();
    EXPECT_EQ(bench.machine().registry().dword(Bench::parametersKey(), "Frequency"), 96000);
}

TEST(DeviceStart, ReadsALongConfigurationWholeAndSelectsTwentyOfItsInterfaces) {
    Bench bench;
    BenchDevice& device = bench.add(sim::kClassDuplex);
    sim::Descriptors descriptors = device.descriptors();
    // A reference into the local copy. The edits reach the device with replaceDescriptors(), which
    // has to come before the plug.
    sim::Bytes& set = descriptors.configurations[0];
    // These come first, so that the audio interfaces lie beyond what the first request fetches.
    constexpr uint8_t kExtraInterfaces = 17;
    constexpr size_t kHeaderSize = 9;
    // The new interfaces take the numbers 3 to 19, following 0 to 2 of the audio function, which
    // makes twenty.
    for (uint8_t number = 3; number < 3 + kExtraInterfaces; ++number) {
        // An interface descriptor of 9 bytes without endpoints, followed by one of 100 bytes of
        // which the first two are given and resize() adds the rest as zeros. Each filler is thus
        // 109 bytes long, and all 17 add 1853.
        sim::Bytes filler = {9, sim::kInterfaceDescriptor, number, 0, 0, 0xFE, 0, 0, 0, 100, 0x24};
        filler.resize(9 + 100);
        set.insert(set.begin() + kHeaderSize, filler.begin(), filler.end());
    }
    // The header must state the new total, low byte first: a set of 2000 bytes, 0x07D0, is written
    // as 0xD0 and 0x07. A parser that trusts the old total would stop before the audio interfaces.
    set[2] = static_cast<uint8_t>(set.size());
    set[3] = static_cast<uint8_t>(set.size() >> 8);
    set[4] += kExtraInterfaces;
    device.replaceDescriptors(descriptors);
    device.plug();

    StreamingClient client(device.path());
    client.start();
    EXPECT_TRUE(playsFlawlessly(bench, device));
}

TEST(DeviceStart, TakesANameAsFarAsItsOwnLengthGoes) {
    // The first byte counts itself, the type and two bytes per character. A length of 6 leaves
    // room for two characters, so the "c" that follows is ignored. With 7 the odd byte is half a
    // character and is dropped. With 255 the device promises more than the 4 bytes it sends, and
    // what arrived decides.
    const std::pair<sim::Bytes, std::string> cases[] = {
        {{6, sim::kStringDescriptor, 'a', 0, 'b', 0, 'c', 0}, "ab"},
        {{7, sim::kStringDescriptor, 'a', 0, 'b', 0, 'c'}, "ab"},
        {{255, sim::kStringDescriptor, 'a', 0}, "a"},
    };
    for (const auto& [descriptor, expected] : cases) {
        Bench bench;
        BenchDevice& device = bench.add(sim::kClassDuplex);
        sim::Descriptors descriptors = device.descriptors();
        descriptors.strings.back() = descriptor;
        device.replaceDescriptors(descriptors);
        device.plug();
        sim::Process process;
        const auto name = DeviceHandle(process, device.path()).property<std::array<char, 8>>(ZKPROP_GET_PRODUCT_NAME);
        // The array is compared as a C string, so the driver must also have ended the name with a
        // zero.
        EXPECT_EQ(name.data(), expected);
    }
}

TEST(DeviceStart, WaitsForAProductToSettleAfterItsFirstConfigurationOnly) {
    Bench bench;
    BenchDevice& device = bench.plug({0x0A4A, 0x5B01});
    // The clock shows that the time was really spent, and the log line that it was spent once.
    EXPECT_GE(bench.machine().now(), 650ms);
    EXPECT_EQ(bench.machine().debugLog().count("mMilliSecsWaitAfterConfigInitial:600"), 1U);

    // Emptied so that the checks below see the second configuration alone.
    bench.machine().debugLog().clear();
    sim::Process process;
    const DeviceHandle handle(process, device.path());
    StreamFormat format = handle.streamState().format;
    format.rate = 96000;
    ASSERT_EQ(handle.setFormat(format), STATUS_SUCCESS);
    // Makes the next check meaningful: without proof that a configuration took place, the missing
    // wait would say nothing.
    EXPECT_TRUE(bench.machine().debugLog().contains("Configuration Done"));
    EXPECT_FALSE(bench.machine().debugLog().contains("mMilliSecsWaitAfterConfigInitial"));
}

TEST(DeviceRestart, LeavesTheModelAndTheMemoryInUseAsTheFirstStartDid) {
    // Between them: two configurations, synthesized formats, a hidden setting and a fixed format list.
    for (const sim::UsbId id :
         {sim::kClassTwoConfigurations, sim::kAnyIsocProduct, sim::UsbId{0x0A4A, 0x6A02}, sim::UsbId{0x0A92, 0x0111}}) {
        SCOPED_TRACE(sim::toString(id));
        Bench bench;
        BenchDevice& device = bench.plug(id);
        sim::Process process;
        const DeviceHandle handle(process, device.path());
        // The table, the format count and the resources are taken with the handle already open, so
        // that the handle weighs the same in both comparisons.
        const auto firstTable = handle.getLarge<DeviceDescriptionTable>(ZKIOCTL_GET_DESCRIPTION_TABLE);
        const uint32_t fixedFormats = handle.property(ZKPROP_GET_FIXED_FORMAT_COUNT);
        const size_t resources = bench.machine().resourcesInUse();
        const size_t children = device.node().children.size();

        StreamFormat format = handle.streamState().format;
        // The rates alternate so that every request differs from the one before it, and the log
        // has to show four restarts for four requests.
        for (const uint32_t rate : {48000, 44100, 48000, 44100}) {
            format.rate = rate;
            ASSERT_EQ(handle.setFormat(format), STATUS_SUCCESS);
        }
        EXPECT_EQ(bench.machine().debugLog().count("CALLING RESTART DEVICE"), 4U);
        const auto table = handle.getLarge<DeviceDescriptionTable>(ZKIOCTL_GET_DESCRIPTION_TABLE);
        EXPECT_EQ(std::memcmp(table.get(), firstTable.get(), sizeof *table), 0);
        EXPECT_EQ(handle.property(ZKPROP_GET_FIXED_FORMAT_COUNT), fixedFormats);
        // An object lost at each restart would add up to four here, and one released too often
        // would show as a lower number.
        EXPECT_EQ(bench.machine().resourcesInUse(), resources);
        EXPECT_EQ(device.node().children.size(), children);
    }
}

TEST(DeviceRestart, ThatFailsKeepsTheStoredMixerSettings) {
    constexpr sim::UsbId kProductWithMixer{0x0CCD, 0x0028};
    Bench bench;
    BenchDevice& device = bench.plug(kProductWithMixer);
    sim::Process process;
    DeviceHandle handle(process, device.path());
    const auto stored = handle.getLarge<SelectorsRecord>(ZKIOCTL_GET_SELECTORS);
    // Set after the first start, so it hits the restart that the format change causes, at a point
    // where the driver has already begun to take the old configuration down.
    device.faults().tamperWithControl = [](const sim::SetupPacket& setup, sim::Handshake& handshake, auto&) {
        if (setup.request == sim::kGetDescriptor && setup.value >> 8 == sim::kConfigurationDescriptor) {
            handshake = sim::Handshake::Silent;
        }
    };
    EXPECT_FALSE(NT_SUCCESS(handle.setFormat({48000, 2, 24, 2, 24})));
    // Closed before the unplug so that nothing holds on to the old device object, and the next
    // start has to load the settings from where they were stored.
    handle.close();
    device.unplug();

    device.faults() = {};
    device.plug();
    const auto loaded = DeviceHandle(process, device.path()).getLarge<SelectorsRecord>(ZKIOCTL_GET_SELECTORS);
    EXPECT_EQ(std::memcmp(loaded.get(), stored.get(), sizeof *stored), 0);
}

}  // namespace
}  // namespace test
