// The parser by itself, on sets in buffers of their exact size, so that the sanitizer sees any read past the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "simulator/kernel/machine.h"
#include "tests/usbdriver/descriptors/descriptor_builder.h"
#include "usbdriver/descriptors/usb_configuration_record.h"

namespace test {
namespace {

using sim::Bytes;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Holds one model that a test may parse into many times, so a new set has to replace whatever the
// last one left behind.
class DescriptorModel : public testing::Test {
protected:
    bool parse(const Bytes& set, DeviceId id = {}) {
        // This copy is gone when parse() returns. What a test reads from the model afterwards must
        // therefore come from the model's own storage.
        Bytes exact = set;
        ByteReader reader(exact);
        return mModel.parse(reader, id);
    }

    std::vector<int> alternatesOf(uint8_t number) const {
        std::vector<int> numbers;
        // The interface must exist, as the pointer is not checked. Setting 0 is the top record
        // itself and does not appear in its list of alternates.
        for (const UsbInterfaceRecord* alternate : mModel.findInterface(number)->alternates) {
            numbers.push_back(alternate->bAlternateSetting);
        }
        return numbers;
    }

    std::unique_ptr<ConfigurationSummary> summary(DeviceId id = {}) const {
        auto made = std::make_unique<ConfigurationSummary>();
        mModel.summarize(*made, id);
        return made;
    }

    // The model takes its copies from the pool.
    sim::Machine mMachine;
    // Declared after the machine, so that it is destroyed first, while the pool that its copies
    // came from still exists.
    UsbConfigurationRecord mModel;
};

Bytes namingFeedback(Bytes endpoint, uint8_t feedback) {
    // Byte 8 is bSynchAddress, which only the nine-byte form of an endpoint descriptor has.
    endpoint[8] = feedback;
    return endpoint;
}

// Makes the parser apply the rules for the maker's own products; the default id gets those for
// class devices.
constexpr DeviceId kMakersProduct{0x0A4A, 0xFFDB};

Bytes compositeSet() {
    const Bytes association = {8, 11, 0, 2, 1, 0, 0, 0};
    // The filler equals the type of an interface descriptor. A parser that looked inside, and did
    // not step over all 200 bytes, would find settings that are not there.
    const Bytes longControlDescriptor = join({{200, 0x24}, Bytes(198, 4)});
    // Six bytes of header and two entries of three bytes each: a type, then a length. The first
    // entry has the length 0x0034.
    const Bytes hidWithTwoReports = {12, 0x21, 0x11, 0x01, 0, 2, 0x22, 0x34, 0x00, 0x23, 5, 0};
    // Interface 0 is audio control, 1 has two streaming alternates, 2 is HID and 3 is MIDI.
    // Setting 1 offers two formats and has a feedback endpoint. Setting 2 uses the seven-byte
    // endpoint form with no class descriptor behind it, and the association appears twice.
    return configurationSet(4, {association,
                                setting(0, 0, 0, 1, 1),
                                longControlDescriptor,  //
                                setting(1, 0),
                                setting(1, 1, 2),
                                {7, 0x24, 1, 1, 1, 1, 0},  //
                                format(2, 16, {44100, 48000}),
                                formatRange(2, 24, 8000, 96000),  //
                                namingFeedback(endpoint(0x02, 0x1400, 0x05), 0x81),
                                {7, 0x25, 1, 0x81, 2, 0x34, 0x12},   //
                                endpoint(0x81, 3, kIsochronous, 2),  //
                                setting(1, 2, 1),
                                format(8, 24, {96000}),
                                {7, 5, 0x02, 1, 0x00, 0x0C, 1},  //
                                association,
                                setting(2, 0, 1, 3, 0),
                                hidWithTwoReports,
                                endpoint(0x87, 8, 3),  //
                                setting(3, 0, 1, 1, 3),
                                {7, 0x24, 1, 0, 1, 7, 0},
                                endpoint(0x04, 64, kBulk)});
}

TEST_F(DescriptorModel, SortsACompositeDeviceIntoInterfacesSettingsAndEndpoints) {
    ASSERT_TRUE(parse(compositeSet()));

    EXPECT_EQ(mModel.findAudioControlInterface(), mModel.getInterface(0));
    EXPECT_EQ(mModel.findAudioOutputInterface(), mModel.getInterface(1));
    EXPECT_EQ(mModel.findAudioInputInterface(), nullptr) << "a feedback endpoint is no input";
    EXPECT_EQ(mModel.findMidiStreamingInterface(), mModel.getInterface(3));
    // Looking up setting 0 gives the top record of the interface, the same one that getInterface()
    // returns.
    EXPECT_EQ(mModel.findSetting(1, 0), mModel.getInterface(1));
    EXPECT_THAT(alternatesOf(1), ElementsAre(1, 2));
    ASSERT_NE(mModel.findHidInterface(), nullptr);
    EXPECT_EQ(mModel.findHidInterface()->hidDescriptors.get(0)->wDescriptorLength, 0x34);
    EXPECT_NE(mModel.findHidInterface()->findInterruptInEndpoint(), nullptr);

    const UsbEndpointRecord& audio = *mModel.findSetting(1, 1)->findIsocOutEndpoint();
    // Bits 11 and 12 of the packet size count additional transactions: 0x1400 is 1024 bytes with
    // two more, so three in all. Attributes of 0x05 are isochronous and asynchronous.
    EXPECT_EQ(std::tuple(audio.transactionsPerMicroframe, audio.maxPacketSize, audio.syncType),
              std::tuple(3, 1024, EndpointSyncType::Asynchronous));
    // The class descriptor's attributes, 0x81, are split up: bit 0 is the sampling rate control
    // and bit 7 asks for full packets only.
    EXPECT_EQ(std::tuple(audio.controls, audio.maxPacketsOnly, audio.wLockDelay), std::tuple(1U, true, 0x1234));
    const UsbEndpointRecord& standard = *mModel.findSetting(1, 2)->getEndpoint(0);
    // 0x0C00 means two transactions of 1024 bytes. Without a class descriptor there are no
    // controls, yet maxPacketsOnly is true.
    EXPECT_EQ(std::tuple(standard.transactionsPerMicroframe, standard.controls, standard.maxPacketsOnly),
              std::tuple(2, 0U, true));

    // The stored set is byte for byte what came in, with the descriptors that the parser has no
    // use for still in it.
    EXPECT_THAT(mModel.raw.bytes(), ElementsAreArray(compositeSet()));
    // An interface's raw bytes run from its own descriptor to the end of what belongs to it, here
    // the end of the set.
    EXPECT_THAT(mModel.findMidiStreamingInterface()->raw.bytes(),
                ElementsAreArray(join({setting(3, 0, 1, 1, 3), {7, 0x24, 1, 0, 1, 7, 0}, endpoint(0x04, 64, kBulk)})));
}

TEST_F(DescriptorModel, FindsAndSummarisesEveryFormatOfASetting) {
    ASSERT_TRUE(parse(compositeSet()));
    UsbInterfaceRecord& top = *mModel.findInterface(1);

    EXPECT_EQ(top.findFormatAltSetting(48000, 2, 16, {}), top.getAltSetting(1));
    EXPECT_EQ(top.findFormatAltSetting(96000, 2, 24, {}), top.getAltSetting(1));
    EXPECT_EQ(top.findFormatAltSetting(96000, 8, 24, {}), top.getAltSetting(2));
    // Rate and resolution must match within one format: the 16-bit one stops at 48000, and the
    // range that reaches 96000 is 24-bit.
    EXPECT_EQ(top.findFormatAltSetting(96000, 2, 16, {}), nullptr);
    // One above the upper limit of the range, which itself is still accepted.
    EXPECT_EQ(top.findFormatAltSetting(96001, 2, 24, {}), nullptr);
    EXPECT_EQ(top.findFormatAltSetting(96000, 8, 24, {0x0926, 0x0100}), nullptr) << "its rates are not as described";

    // Copied, because the summary that it belongs to is destroyed at the end of this statement.
    const InterfaceSummary entries = summary()->interfaces[1];
    // An entry stands for a format, not a setting: two come from setting 1 and one from setting 2.
    ASSERT_EQ(entries.entryCount, 3);
    const AltSettingSummary& range = entries.entries[1];
    // Its feedback endpoint carries no format.
    EXPECT_EQ(std::tuple(range.bAlternateSetting, range.endpointCount, range.endpoints[0].wMaxPacketSize),
              std::tuple(1, 1, 0x1400));
    // A continuous range reports no single rates, just its limits.
    EXPECT_EQ(std::tuple(range.format.continuous, range.format.rateCount, range.format.minRate, range.format.maxRate),
              std::tuple(1, 0, 8000U, 96000U));
    EXPECT_EQ(entries.entries[2].format.rates[0], 96000U);
}

TEST_F(DescriptorModel, KeepsTheLargerOfTwoSettingsForOneRate) {
    // A fragment of both messages below, for the rows in which neither setting may go.
    constexpr std::string_view kLeftOut = " left out: setting ";
    const struct {
        const char* name;
        Bytes firstFormat;
        uint16_t firstSize;
        uint16_t secondSize;
        std::vector<int> kept;
        std::string_view logged;
    } cases[] = {{"the later is larger",
                  format(2, 24, {48000}),
                  288,
                  582,
                  {2},
                  "Interface 0 setting 1 left out: setting 2 offers the same format in larger packets"},
                 {"the earlier is larger",
                  format(2, 24, {48000}),
                  582,
                  288,
                  {1},
                  "Interface 0 setting 2 left out: setting 1 offers the same format in larger packets"},
                 {"they are equal", format(2, 24, {48000}), 288, 288, {1, 2}, kLeftOut},
                 {"one has more rates", format(2, 24, {44100, 48000}), 288, 582, {1, 2}, kLeftOut},
                 {"they differ in resolution", format(2, 16, {48000}), 192, 582, {1, 2}, kLeftOut}};
    for (const auto& row : cases) {
        // The log gathers messages across rows, so it is emptied before the counts that follow.
        mMachine.debugLog().clear();
        ASSERT_TRUE(
            parse(configurationSet(1, {setting(0, 0), setting(0, 1), row.firstFormat, endpoint(2, row.firstSize),
                                       setting(0, 2), format(2, 24, {48000}), endpoint(2, row.secondSize)})));
        EXPECT_EQ(alternatesOf(0), row.kept) << row.name;
        // One message where a setting went, and none where both stayed.
        EXPECT_EQ(mMachine.debugLog().count(row.logged), row.kept.size() == 1 ? 1U : 0U) << row.name;
    }
}

// Only the first edition of the USB Audio class is read here. A streaming setting of another would be misread, so it
// goes, and a setting names its edition or takes that of the control interface before it.
TEST_F(DescriptorModel, LeavesOutTheStreamingSettingsOfAnotherEditionOfTheClass) {
    const auto control = [](uint8_t number, uint16_t release, uint8_t protocol = 0) {
        Bytes header = setting(number, 0, 0, 1, 1);
        // Byte 7 is the interface's protocol, by which a setting can name its edition. The release
        // in the class header is the other place where one is given.
        header[7] = protocol;
        return join({header, {9, 0x24, 1}, sim::toLittleEndian(release, 2), {9, 0, 1, 1}});
    };
    const auto streaming = [](uint8_t protocol) {
        Bytes top = setting(1, 0);
        Bytes alternate = setting(1, 1, 1);
        top[7] = alternate[7] = protocol;
        return join({top, alternate, format(2, 16, {48000}), endpoint(0x02, 192)});
    };
    // A streaming protocol of 0 names no edition, so the control interface decides. With two
    // control interfaces, the nearer one counts: release 1.00 of interface 2 wins over 2.00 of
    // interface 0.
    const struct {
        const char* name;
        Bytes before;
        uint8_t protocol;
        const char* edition;  // Of a setting that is left out.
    } cases[] = {
        {"the first edition", control(0, 0x0100), 0, nullptr},
        {"one that names the second", control(0, 0x0100), 0x20, "2.0"},
        {"one that names the third", control(0, 0x0100), 0x30, "3.0"},
        {"one whose control header is of the second", control(0, 0x0200), 0, "2.0"},
        {"one whose control interface names the second", control(0, 0x0100, 0x20), 0, "2.0"},
        {"one of the first after a function of the second", join({control(0, 0x0200), control(2, 0x0100)}), 0, nullptr},
        {"one without a control interface", {}, 0, nullptr},
    };
    for (const auto& row : cases) {
        mMachine.debugLog().clear();
        ASSERT_TRUE(parse(configurationSet(3, {row.before, streaming(row.protocol)})));
        // A step of its own after parsing. Until it runs, the settings in question are still in
        // the model.
        mModel.leaveOutUnreadableSettings();
        const std::string line = "Interface 1 setting 1 left out: it follows USB Audio class ";
        if (row.edition == nullptr) {
            EXPECT_THAT(alternatesOf(1), ElementsAre(1)) << row.name;
            EXPECT_FALSE(mMachine.debugLog().contains(line)) << row.name;
        } else {
            // Just the alternates go. The interface is still found, or alternatesOf() would have
            // nothing to read.
            EXPECT_THAT(alternatesOf(1), ElementsAre()) << row.name;
            EXPECT_EQ(mMachine.debugLog().count(line + row.edition + ", and the driver 1.0"), 1U) << row.name;
            EXPECT_EQ(mModel.findAudioOutputInterface(), nullptr) << row.name;
        }
    }
}

// Floating-point, 8-bit or companded samples would be taken for 16- to 32-bit integers.
TEST_F(DescriptorModel, LeavesOutTheStreamingSettingsWhoseSamplesAreNotPcm) {
    // The format tag is in the last two bytes, low byte first, and the log shows it as four
    // hexadecimal digits. A tag of 0, or no general descriptor at all, passes for PCM.
    const struct {
        const char* name;
        Bytes general;
        const char* tag;  // Of a setting that is left out.
    } cases[] = {
        {"PCM", {7, 0x24, 1, 1, 1, 0x01, 0x00}, nullptr},
        {"no general descriptor", {}, nullptr},
        {"an undefined tag", {7, 0x24, 1, 1, 1, 0x00, 0x00}, nullptr},
        {"unsigned 8-bit PCM", {7, 0x24, 1, 1, 1, 0x02, 0x00}, "0002"},
        {"floating point", {7, 0x24, 1, 1, 1, 0x03, 0x00}, "0003"},
        {"mu-law", {7, 0x24, 1, 1, 1, 0x05, 0x00}, "0005"},
    };
    for (const auto& row : cases) {
        mMachine.debugLog().clear();
        // The format is the same 32-bit one in every row, so the tag alone decides.
        ASSERT_TRUE(parse(configurationSet(
            1, {setting(0, 0), setting(0, 1, 1), row.general, format(2, 32, {48000}), endpoint(0x02, 400)})));
        mModel.leaveOutUnreadableSettings();
        const std::string line = "Interface 0 setting 1 left out: its samples have the format tag ";
        if (row.tag == nullptr) {
            EXPECT_THAT(alternatesOf(0), ElementsAre(1)) << row.name;
            EXPECT_FALSE(mMachine.debugLog().contains(line)) << row.name;
        } else {
            EXPECT_THAT(alternatesOf(0), ElementsAre()) << row.name;
            EXPECT_EQ(mMachine.debugLog().count(line + row.tag + ", and the driver streams PCM only"), 1U) << row.name;
        }
    }
}

TEST_F(DescriptorModel, LeavesOutABadDescriptorAndGoesOnBehindIt) {
    constexpr std::string_view kLeftOutEndpoint = "Interface 0 setting 0: its audio endpoint 02 left out";
    // Each bad descriptor stands between setting 0 and a good endpoint. Three zero bytes are the
    // hardest to pass, since a length of zero would keep a parser that steps by length in the same
    // place.
    const struct {
        const char* name;
        Bytes bad;
        size_t logged;
    } cases[] = {
        {"audio at an interval that we cannot serve", endpoint(0x02, 192, kIsochronous, 2), 1},
        {"an endpoint of eight bytes", {8, 5, 0x02, 1, 192, 0, 1, 0}, 0},
        {"a short HID descriptor", {4, 0x21, 0, 0}, 0},
        {"padding", {0, 0, 0}, 0},
    };
    for (const auto& [name, bad, logged] : cases) {
        mMachine.debugLog().clear();
        // The good endpoint has the same interval of 2 as the refused one. It stays because, on
        // the maker's product, its four bytes are too small for audio.
        ASSERT_TRUE(parse(configurationSet(2, {setting(0, 0), bad, endpoint(0x05, 4, kIsochronous, 2), setting(1, 0)}),
                          kMakersProduct));
        const UsbInterfaceRecord& top = *mModel.findInterface(0);
        EXPECT_EQ(top.endpoints.count(), 1) << name;
        EXPECT_NE(top.findIsocOutEndpointBySize(4, 4), nullptr) << name;
        // Reaching the next interface proves that parsing went on to the end.
        EXPECT_NE(mModel.findInterface(1), nullptr) << name;
        EXPECT_EQ(mMachine.debugLog().count(kLeftOutEndpoint), logged) << name;
    }
}

// A class device's small endpoints carry audio as much as its large ones, and its feedback endpoint is known by its
// usage or by its name. The maker's products keep to the size.
TEST_F(DescriptorModel, TellsAudioFromFeedbackByTheClassRules) {
    // Attributes of 0x11 are isochronous with the usage bits set to feedback. The feedback
    // endpoint in the last row has plain attributes, so only the output endpoint's last byte gives
    // it away.
    const Bytes usageFeedback = {9, 5, 0x81, 0x11, 4, 0, 4, 5, 0};
    // At high speed, 48 kHz is six frames a microframe. In 16-bit stereo that takes 24 bytes, and
    // 28 leave room for one frame more.
    const struct {
        const char* name;
        Bytes endpoints;
        DeviceId id;
        bool output;
        bool input;
    } cases[] = {
        {"stereo at high speed in 28 bytes", endpoint(0x02, 28), {}, true, false},
        {"the same on the maker's product", endpoint(0x02, 28), kMakersProduct, false, false},
        {"a small input", endpoint(0x86, 24), {}, false, true},
        {"a feedback endpoint by its usage", join({endpoint(0x02, 200, 5), usageFeedback}), {}, true, false},
        {"a feedback endpoint by its name",
         join({namingFeedback(endpoint(0x02, 200, 5), 0x81), endpoint(0x81, 3)}),
         {},
         true,
         false},
    };
    for (const auto& row : cases) {
        // The setting announces two endpoints even in the rows that supply one.
        ASSERT_TRUE(parse(configurationSet(1, {setting(0, 0), setting(0, 1, 2), format(2, 16, {48000}), row.endpoints}),
                          row.id));
        EXPECT_EQ(mModel.findAudioOutputInterface() != nullptr, row.output) << row.name;
        EXPECT_EQ(mModel.findAudioInputInterface() != nullptr, row.input) << row.name;
    }
}

// At high speed the streams carry a packet in every microframe. A class setting that wants one a millisecond would
// stream with gaps, so it offers nothing.
TEST_F(DescriptorModel, OffersNoClassSettingWhoseAudioComesOnceAMillisecond) {
    // At high speed an interval of 4 means every 2^3 = 8 microframes, which is one millisecond.
    // Setting 2 has an interval of 1.
    ASSERT_TRUE(parse(configurationSet(
        1, {setting(0, 0), setting(0, 1, 1), format(2, 16, {48000}), endpoint(0x02, 200, kIsochronous, 4),
            setting(0, 2, 1), format(2, 24, {48000}), endpoint(0x02, 48)})));
    UsbInterfaceRecord& top = *mModel.findInterface(0);
    EXPECT_EQ(top.findFormatAltSetting(48000, 2, 16, {}), nullptr);
    EXPECT_EQ(top.findFormatAltSetting(48000, 2, 24, {}), top.getAltSetting(2));
    EXPECT_EQ(summary()->interfaces[0].entryCount, 1);
    // Counted after the lookups and the summary, so these must not repeat the message.
    EXPECT_EQ(mMachine.debugLog().count("Interface 0 setting 1 left out: its audio endpoint 02 has bInterval 4"), 1U);
    EXPECT_FALSE(mMachine.debugLog().contains("Interface 0 setting 2 left out"));
}

TEST_F(DescriptorModel, ASetThatEndsAnywhereIsRefusedOrCutAtAWholeDescriptor) {
    const Bytes whole = compositeSet();
    size_t lastBoundary = 0;
    for (size_t size = 0; size <= whole.size(); ++size) {
        // The byte at lastBoundary is the length of the next descriptor. Once the cut reaches its
        // end, that descriptor is whole and the boundary moves on.
        if (lastBoundary + whole[lastBoundary] == size) {
            lastBoundary = size;
        }
        // Nine bytes are the configuration header, and nothing shorter is accepted.
        ASSERT_EQ(parse(Bytes(whole.begin(), whole.begin() + size)), size >= 9) << size;
        const std::span<const uint8_t> raw = mModel.raw.bytes();
        // A cut at 20 bytes keeps 17, the header and the association, because the setting behind
        // them would end at 26.
        ASSERT_EQ(raw.size(), lastBoundary) << size;
        if (!raw.empty()) {
            // The total length in bytes 2 and 3 has to shrink along with the set.
            ASSERT_EQ(sim::fromLittleEndian(raw.subspan(2, 2)), raw.size()) << "the USB stack would read on";
        }
    }
}

TEST_F(DescriptorModel, CountsBeyondItsRoomAreNotFollowed) {
    Bytes boastful = format(2, 16, {44100});
    // The descriptor claims 255 rates, but its 11 bytes hold one.
    boastful[7] = 255;
    Bytes settings;
    for (uint8_t alternate = 1; alternate < 100; ++alternate) {
        settings = join({settings, setting(0, alternate), boastful});
    }
    ASSERT_TRUE(parse(configurationSet(255, {setting(0, 0), settings})));

    UsbAudioStreamingDescriptorRecord& record = *mModel.findSetting(0, 1)->getStreamingDescriptor(0);
    // This index is within the claimed count, yet it would lie 8 + 3 * 254 = 770 bytes into the
    // descriptor. It has to read as zero, and clearing it must not touch what follows.
    EXPECT_EQ(record.rateAt(254), 0U);
    record.clearRateAt(254);
    const auto table = summary();
    // The summary has fixed room for 16 of each kind, against 255 interfaces claimed, 99 formats
    // present and 255 rates claimed.
    EXPECT_EQ(table->interfaceCount, 16);
    EXPECT_EQ(table->interfaces[0].entryCount, 16);
    EXPECT_EQ(table->interfaces[0].entries[15].format.rateCount, 16);
}

TEST_F(DescriptorModel, RepeatingSettingZeroDoesNotNest) {
    Bytes repeats;
    // With the header, 7000 settings of nine bytes make 63009 bytes, which still fits the 16-bit
    // total length.
    for (int count = 0; count < 7000; ++count) {
        const Bytes zero = setting(0, 0);
        // Appends in place, where join() would copy everything gathered so far on each pass.
        repeats.insert(repeats.end(), zero.begin(), zero.end());
    }
    ASSERT_TRUE(parse(configurationSet(1, {repeats})));

    for (const UsbInterfaceRecord* alternate : mModel.findInterface(0)->alternates) {
        // Repeats may be listed side by side but not inside one another, so the depth does not
        // grow with the number of descriptors that a device sends.
        EXPECT_EQ(alternate->alternates.count(), 0);
    }
}

}  // namespace
}  // namespace test
