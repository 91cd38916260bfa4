// The mixer as the control panel and the device see it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "shared/selectors_record.h"
#include "tests/support/bench.h"
#include "tests/support/device_handle.h"

namespace test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Change = std::function<void(SelectorsRecord&)>;

// The helpers open a handle for one request and close it again, so a test can unplug the device
// right after them and each read is that of a new client.
class Selectors : public testing::Test {
protected:
    SelectorsRecord read(const BenchDevice& device) {
        DeviceHandle handle(mProcess, device.path());
        const auto record = handle.get<SelectorsRecord>(ZKIOCTL_GET_SELECTORS);
        handle.close();
        return record;
    }

    // Answers the record that the driver gives back.
    SelectorsRecord apply(BenchDevice& device, const Change& change) {
        SelectorsRecord record = read(device);
        change(record);
        // Cleared after the read and just before the request, so that the log afterwards holds
        // what this change caused and nothing from the start.
        device.controlLog().clear();
        DeviceHandle handle(mProcess, device.path());
        // The driver writes its answer over the record that was sent, which is why the same
        // variable is returned. Any status but success fails the test here, so a test that expects
        // a refusal has to make the request itself.
        requireSuccess(handle.request(ZKIOCTL_SET_SELECTORS, &record, sizeof(record)).status, "set the selectors");
        handle.close();
        return record;
    }

    Bench mBench;
    sim::Process mProcess;
};

// What the device has been sent, each as "type wValue wIndex data" in hexadecimal.
std::vector<std::string> requestsTo(BenchDevice& device) {
    std::vector<std::string> requests;
    for (const auto& [setup, data, handshake] : device.controlLog()) {
        std::ostringstream text;
        // In a class request the high byte of wValue is the control, 1 for mute and 2 for volume,
        // and the low byte is the channel, with 0 as the master. The high byte of wIndex is the
        // unit. Setting the master volume of unit 2 to 0x1234 therefore reads "class 200 200 34
        // 12", as the data goes out low byte first. A request of any other type than class is
        // printed as vendor.
        text << (setup.type == sim::RequestType::Class ? "class " : "vendor ") << std::hex << setup.value << ' '
             << setup.index;
        // Taken as an int, a byte is printed as a number and not as a character. There are no
        // leading zeros, so 0x00 is "0".
        for (const int byte : data) {
            text << ' ' << byte;
        }
        requests.push_back(text.str());
    }
    return requests;
}

// Counts by the request code alone, whichever unit or channel the request is for.
size_t countClassRequests(BenchDevice& device, uint8_t request) {
    return std::ranges::count_if(device.controlLog(), [=](const sim::ControlRequest& logged) {
        return logged.setup.type == sim::RequestType::Class && logged.setup.request == request;
    });
}

// As "mixer: name channels volume-unit mute-unit, ...".
std::string describe(const MixerBank& bank) {
    if (bank.stripCount == 0) {
        return "";
    }
    std::ostringstream text;
    // Unit numbers are kept in the high byte, as in wIndex, so 0x0C00 is printed as 12.
    text << (bank.kind == MixerBankKind::Mixer ? "mixer" : "selector " + std::to_string(bank.selectorUnit >> 8));
    for (const MixerControl& strip : std::span(bank.strips).first(bank.stripCount)) {
        // A control that the strip lacks multiplies its unit to 0, and the division by 256 takes
        // the high byte of the others: 0x0A00 gives 10. A channel count of -1 beside a volume
        // means that the volume is the master's: "S/PDIF -1 10 0" is read as "10:0" in the table
        // of reads below.
        text << ", " << strip.name.data() << ' ' << strip.channelCount << ' '
             << strip.hasVolume * strip.volumeUnit / 256 << ' ' << strip.hasMute * strip.muteUnit / 256;
    }
    return text.str();
}

TEST_F(Selectors, EachProductGetsItsOwnStrips) {
    const struct {
        sim::UsbId id;
        std::array<std::string, 3> banks;
    } cases[] = {
        {sim::kClassDuplex, {}},
        {{0x200C, 0x1007}, {"mixer, HP 1+2 2 4 4, Out 1+2 2 7 7", "mixer, Line 2 10 10, Mic 2 2 2"}},
        {{0x0C7D, 0x000B}, {"mixer, Output 2 2 2", "selector 12, Analog 2 8 8, S/PDIF -1 10 0, Optical -1 11 0"}},
        {{0x041E, 0x3020},
         {"mixer, Phones -1 0 30, Speaker -1 0 28, Digital -1 0 22",
          "selector 14, Line -1 12 0, Digital -1 0 0, Monitor -1 11 0", "mixer, Mix 8 18 18"}},
        {{0x0DBA, 0x1000}, {"", "selector 0, Analog 0 0 0, S/PDIF (RCA) 0 0 0"}},
    };
    for (const auto& row : cases) {
        const SelectorsRecord record = read(mBench.plug(row.id));
        // The inner parentheses keep the commas between the braces from being taken as separate
        // macro arguments.
        EXPECT_EQ((std::array{describe(record.outBank), describe(record.inBank), describe(record.monitorBank)}),
                  row.banks);
    }
}

// The units whose current values the driver asked for, in the order of their first request: each as its ID, then m for
// its mute, the channels of its volumes and s for a selector.
std::string readsOf(BenchDevice& device) {
    // A vector keeps the units in the order of their first request, which a map would lose. The
    // set drops repeated reads of a control, so a retry does not change the text.
    std::vector<std::pair<int, std::set<char>>> units;
    for (const auto& [setup, data, handshake] : device.controlLog()) {
        if (setup.type != sim::RequestType::Class || setup.recipient != sim::Recipient::Interface ||
            setup.request != sim::kGetCurrent) {
            continue;
        }
        const int unit = setup.index >> 8;
        auto found = std::ranges::find(units, unit, &std::pair<int, std::set<char>>::first);
        if (found == units.end()) {
            found = units.insert(units.end(), {unit, {}});
        }
        const int control = setup.value >> 8;
        // A selector's request carries no control, so the high byte of wValue is 0 there. 0x0100
        // becomes 'm', whatever the channel in its low byte, and 0x0202 becomes '2'. Whatever is
        // neither 0 nor 1 counts as a volume, and the single digit holds for channels up to 9.
        found->second.insert(control == 0 ? 's' : control == 1 ? 'm' : static_cast<char>('0' + (setup.value & 0xFF)));
    }
    std::string text;
    for (const auto& [unit, controls] : units) {
        text += (text.empty() ? "" : " ") + std::to_string(unit) + ':';
        // The mute first, the selector last.
        text += controls.contains('m') ? "m" : "";
        for (const char control : controls) {
            text += control >= '0' && control <= '9' ? std::string(1, control) : "";
        }
        text += controls.contains('s') ? "s" : "";
    }
    return text;
}

TEST_F(Selectors, EachProductReadsItsOwnUnitsAndChannelsAndTheDeviceKnowsThemAll) {
    // Products that share a layout share a row, and an empty text means that no current value was
    // asked for. The order follows the banks: the first product has its output strips on units 4
    // and 7 and its input strips on 10 and 2, hence "4 7 10 2" and not a sorted list. A selector
    // is read after the strips of its bank, as in the row that ends in "12:s".
    const struct {
        std::vector<sim::UsbId> ids;
        const char* reads;
    } cases[] = {
        {{{0x200C, 0x1007}}, "4:m12 7:m12 10:m12 2:m12"},
        {{{0x0A4A, 0xAA11}}, "7:m1 4:m2 10:m12"},
        {{{0x0A4A, 0xAA03},
          {0x0A4A, 0xAA04},
          {0x0A4A, 0xAA05},
          {0x0A4A, 0xAA08},
          {0x200C, 0x100E},
          {0x200C, 0x1014},
          {0x200C, 0x1018}},
         "4:m12 7:m12 10:m12"},
        {{{0x0A4A, 0xAA09}}, "7:m12 10:m12"},
        {{{0x1502, 0x2AAE}}, "9:m12 10:m0 11:m12 8:s 13:m0 14:m12"},
        {{{0x0948, 0x1105}, {0x0948, 0x1110}, {0x0C7D, 0x000A}, {0x0C7D, 0x000B}}, "2:m12 8:m12 10:0 11:0 12:s"},
        {{{0x133E, 0x6000}, {0x0C45, 0x17EF}, {0x0DBA, 0x1000}, {0x0CCD, 0x0014}}, ""},
        {{{0x0746, 0x7701}, {0x0499, 0x1004}}, "2:m"},
        {{{0x06F8, 0xC000}}, "9:m0 10:m 11:m12 8:s 13:m 14:m12"},
        {{{0x0471, 0x0155}}, "2:m123456 5:m"},
        {{{0x0A92, 0x0091}}, "7:m12 10:m12 2:m12 4:m12"},
        {{{0x077D, 0x041A}, {0x077D, 0x07AF}}, "1:m12 6:m0"},
        {{{0x0C45, 0x167F}}, "9:m0 10:m0 11:m12"},
        {{{0x0C45, 0x17FD}, {0x0A92, 0x00B1}, {0x0CCD, 0x0028}}, "9:m0 10:m0 11:m12 12:m"},
        {{{0x041E, 0x3040}}, "2:m0"},
        {{{0x041E, 0x3010}}, "9:m12 10:m0 11:m12 12:m 8:s 13:m0 14:m12"},
        {{{0x041E, 0x3020}}, "30:m 28:m 22:m 12:0 11:0 18:m12345678"},
        {{{0x041E, 0x3000}}, "2:m0 18:m12 12:m0 11:s 10:m0 8:m12 6:m0"},
        {{{0x0582, 0x001A}, {0x0499, 0x100B}, {0x04BB, 0x0E05}}, "9:m12"},
        {{{0x06F1, 0xA011}, {0x077D, 0x0420}}, "2:m12"},
        {{{0x077D, 0x0223}}, "11:m12 9:12"},
    };
    for (const auto& row : cases) {
        for (const sim::UsbId id : row.ids) {
            SCOPED_TRACE(sim::toString(id));
            BenchDevice& device = mBench.plug(id);
            EXPECT_EQ(readsOf(device), row.reads);
            // The right text alone would not show that the units exist. A request that the
            // simulated device did not accept fails here, with the request printed.
            for (const sim::ControlRequest& request : device.controlLog()) {
                EXPECT_EQ(request.handshake, sim::Handshake::Ack) << request;
            }
            device.unplug();
        }
    }
}

TEST_F(Selectors, TheModelThatPlays32kHzHasNoStrips) {
    sim::Product model = *sim::findProduct({0x041E, 0x3010});
    EXPECT_EQ(read(mBench.plug(model.id)).inBank.stripCount, 3);

    // The copy keeps the ID and differs from the first device in nothing but these rates, so the
    // driver has to tell the two models apart by what the descriptors list.
    model.configurations[0].playback[0].rates = {32000, 44100, 48000};
    BenchDevice& other = mBench.add(model);
    other.plug();
    EXPECT_EQ(read(other).inBank.stripCount, 0);
}

TEST_F(Selectors, StartFromWhatTheDeviceHoldsEvenIfItIsSlowToAnswer) {
    BenchDevice& device = mBench.add(sim::UsbId{0x06F8, 0xC000});
    int refusals = 50;
    device.faults().tamperWithControl = [&](const sim::SetupPacket& setup, sim::Handshake& handshake,
                                            sim::Bytes& answer) {
        if (setup.type != sim::RequestType::Class || setup.request != sim::kGetCurrent) {
            return;
        }
        // The first fifty reads of a current value are refused, across all units, and later ones
        // keep the handshake they had. The driver has to go on asking to reach the values set
        // below.
        handshake = refusals-- > 0 ? sim::Handshake::Stall : handshake;
        if (setup.index == 0x0800) {
            answer = {2};
        } else if (setup.index == 0x0E00) {
            // Unit 14 answers 1 for its mute and a different volume for each channel, so that
            // swapped channels would be noticed. Channel 1 sends 01 F0, which is 0xF001 or -4095
            // as a signed 16-bit value, and channel 2 sends 02 F0, which is -4094.
            answer = setup.value == 0x0100 ? sim::Bytes{1} : sim::Bytes{static_cast<uint8_t>(setup.value), 0xF0};
        }
    };
    device.plug();

    const SelectorsRecord record = read(device);
    const MixerVolume& phones = record.outBank.strips[0].volumes[0];
    EXPECT_EQ(std::tuple(phones.minimum, phones.Volume, phones.maximum),
              std::tuple(sim::Mixer::kLowestVolume, sim::Mixer::kDefaultVolume, sim::Mixer::kHighestVolume));
    // The device numbers its inputs from 1, while the record has one bit for each strip: input 2
    // is the second bit.
    EXPECT_EQ(record.inBank.selection, 0b10);
    const MixerControl& line = record.monitorBank.strips[1];
    EXPECT_EQ(std::tuple(line.Mute, line.volumes[0].Volume, line.volumes[1].Volume), std::tuple(1, -4095, -4094));
}

TEST_F(Selectors, AValueThatTheDeviceWillNotTellIsNeitherChangedNorStored) {
    constexpr uint8_t kWaveUnit = 2;
    BenchDevice& device = mBench.add(sim::UsbId{0x06F1, 0xA011});
    device.faults().tamperWithControl = [](const sim::SetupPacket& setup, sim::Handshake& handshake,
                                           sim::Bytes& answer) {
        if (setup.type != sim::RequestType::Class || setup.request != sim::kGetCurrent) {
            return;
        }
        if (setup.value == 0x0202) {
            // A volume is two bytes long, so one byte is an answer that succeeds and still tells
            // nothing. The mute and the other channel are refused outright, and the driver has to
            // treat both cases alike.
            answer.resize(1);
        } else if (setup.value != 0x0203) {
            handshake = sim::Handshake::Stall;
        }
    };
    device.plug();
    sim::Mixer& mixer = device.mixer();
    const auto held = [&] {
        return std::array{mixer.volume(kWaveUnit, 1), mixer.volume(kWaveUnit, 2), mixer.mute(kWaveUnit)};
    };
    // Sending the record's placeholder values at the start would overwrite what the device holds
    // without anyone having asked for it.
    EXPECT_EQ(countClassRequests(device, sim::kSetCurrent), 0U);
    EXPECT_THAT(held(), ElementsAre(sim::Mixer::kDefaultVolume, sim::Mixer::kDefaultVolume, 0));

    // Index 1 is channel 2. Setting it makes that one value known, so it alone is sent now and
    // stored at the removal below.
    apply(device, [](auto& record) { record.outBank.strips[0].volumes[1].Volume = -300; });
    EXPECT_THAT(held(), ElementsAre(sim::Mixer::kDefaultVolume, -300, 0));
    device.unplug();
    const auto stored = [&](const char* name) {
        // The key is named after the vendor and product IDs in hexadecimal without leading zeros,
        // so 0x0C7D and 0x000B further down give _C7D_B.
        return mBench.machine().registry().dword(Bench::parametersKey() + R"(\_6F1_A011)", name);
    };
    EXPECT_EQ(stored("Out0Volume0"), std::nullopt);
    // The registry holds the signed volume as an unsigned DWORD, so -300 is found as 4294966996.
    EXPECT_EQ(stored("Out0Volume1"), static_cast<uint32_t>(-300));
    EXPECT_EQ(stored("Out0Mute"), std::nullopt);

    // Nor is an input that it will not say it has selected.
    BenchDevice& selecting = mBench.add(sim::UsbId{0x0C7D, 0x000B});
    selecting.faults().tamperWithControl = [](const sim::SetupPacket& setup, sim::Handshake& handshake, auto&) {
        if (setup.type == sim::RequestType::Class && setup.index == 0x0C00 && setup.in) {
            handshake = sim::Handshake::Stall;
        }
    };
    selecting.plug();
    selecting.unplug();
    EXPECT_EQ(mBench.machine().registry().dword(Bench::parametersKey() + R"(\_C7D_B)", "InSelection"), std::nullopt);
    // The output selection was stored, which shows that the removal did write this key and left
    // out just the input selection.
    EXPECT_EQ(mBench.machine().registry().dword(Bench::parametersKey() + R"(\_C7D_B)", "OutSelection"), 0U);
}

TEST_F(Selectors, AChangeReachesTheDeviceAsItsOwnRequests) {
    // The lists are compared whole, so an extra request or another order fails as well. Volumes
    // that the change did not touch may go out with it: "0 fa" is 0xFA00, low byte first. Input
    // monitoring by a mute is inverted, off being a mute of 1. Two selected inputs at once lead to
    // no request, since a selector takes one. A first channel of 0x0500 added to 0x0201 would give
    // 0x0701, a different control, so the driver has to keep its own value.
    const struct {
        const char* name;
        sim::UsbId id;
        Change change;
        std::vector<std::string> requests;
    } cases[] = {
        {"a mute and a master volume",
         {0x041E, 0x3040},
         [](auto& record) {
             // The strip's unit is 2 and its volume is the master's, hence channel 0 in both
             // requests.
             record.outBank.strips[0].Mute = 1;
             record.outBank.strips[0].volumes[0].Volume = 0x1234;
         },
         {"class 100 200 1", "class 200 200 34 12"}},
        {"a strip that starts at the second channel",
         {0x0A4A, 0xAA11},
         [](auto& record) { record.outBank.strips[1].volumes[0].Volume = 0x0100; },
         {"class 201 a00 0 fa", "class 202 a00 0 fa", "class 201 700 0 fa", "class 202 400 0 1"}},
        {"a layout of the client's own",
         {0x077D, 0x0420},
         [](auto& record) {
             // If the driver took this layout over, the requests would go to unit 0x77 on eight
             // channels. They still go to channels 1 and 2 of unit 2. What is taken from the
             // record is the level, which this fill leaves at 0.
             record.outBank.stripCount = 5;
             record.outBank.strips.fill({.channelCount = 8, .hasVolume = 1, .volumeUnit = 0x7700});
         },
         {"class 201 200 0 0", "class 202 200 0 0"}},
        {"a first channel that reaches for another control",
         {0x06F1, 0xA011},
         [](auto& record) { record.outBank.strips[0].firstChannel = 0x0500; },
         {"class 201 200 0 fa", "class 202 200 0 fa"}},
        {"an input", {0x0C45, 0x17EF}, [](auto& record) { record.inBank.selection = 0b10; }, {"class 0 800 2"}},
        {"two inputs at once", {0x0C45, 0x17EF}, [](auto& record) { record.inBank.selection = 0b11; }, {}},
        {"monitoring by a mute",
         {0x0499, 0x1004},
         [](auto& record) { record.InputMonitoringOn = 0; },
         {"class 100 600 1"}},
        {"monitoring by a switch",
         {0x0CCD, 0x0014},
         [](auto& record) { record.InputMonitoringOn = 1; },
         {"vendor 0 3 1"}},
        {"monitoring beside the routing",
         {0x133E, 0x6000},
         [](auto& record) { record.InputMonitoringOn = 1; },
         {"vendor 0 3 1", "vendor 0 2 0"}},
        {"the routing", {0x133E, 0x6000}, [](auto& record) { record.RoutingAccess = 7; }, {"vendor 0 4 1"}},
    };
    for (const auto& row : cases) {
        BenchDevice& device = mBench.plug(row.id);
        apply(device, row.change);
        EXPECT_EQ(requestsTo(device), row.requests) << row.name;
    }
}

// A switch is 0 or 1 on the wire and in every client's record, whatever byte a client sends for it.
TEST_F(Selectors, ASwitchThatAClientSetsToAnyOtherByteIsOn) {
    const struct {
        const char* name;
        sim::UsbId id;
        Change change;
        // Widened to 32 bits, an 0xFF that was kept as it came would be 255 or -1, depending on
        // the field's type, and neither passes for the expected 1.
        std::function<int32_t(const SelectorsRecord&)> value;
        std::vector<std::string> requests;
    } cases[] = {
        {"a mute",
         {0x041E, 0x3040},
         [](auto& record) { record.outBank.strips[0].Mute = 0xFF; },
         [](const auto& record) { return record.outBank.strips[0].Mute; },
         {"class 100 200 1", "class 200 200 0 fa"}},
        {"input monitoring",
         {0x0CCD, 0x0014},
         [](auto& record) { record.InputMonitoringOn = 0xFF; },
         [](const auto& record) { return record.InputMonitoringOn; },
         {"vendor 0 3 1"}},
        {"the host's hold on monitoring",
         {0x0499, 0x1004},
         [](auto& record) { record.InputMonitoringASIOControlled = 0xFF; },
         [](const auto& record) { return record.InputMonitoringASIOControlled; },
         {}},
    };
    for (const auto& row : cases) {
        BenchDevice& device = mBench.plug(row.id);
        EXPECT_EQ(row.value(apply(device, row.change)), 1) << row.name << ", the answer";
        EXPECT_EQ(requestsTo(device), row.requests) << row.name;
        // Read through a new handle, because the answer could be right while the record that the
        // driver keeps is not. The host's hold on monitoring causes no request at all, so for that
        // row the two records are the whole check.
        EXPECT_EQ(row.value(read(device)), 1) << row.name << ", another client's record";
    }
}

// Strips of a selector bank may share a feature unit, so the selected strip is sent whole, even unchanged. A mute that
// the device would not tell is still left as the device holds it: the record's 0 is no one's choice.
TEST_F(Selectors, AMuteThatTheDeviceWillNotTellIsNotSentWithItsSelection) {
    // Written as it stands in wIndex. Shifted right by 8 it is unit 12, the number that the
    // simulated mixer takes.
    constexpr uint16_t kDigitalMuteUnit = 0x0C00;
    BenchDevice& device = mBench.add(sim::UsbId{0x0C45, 0x17FD});
    device.faults().tamperWithControl = [](const sim::SetupPacket& setup, sim::Handshake& handshake, auto&) {
        if (setup.in && setup.index == kDigitalMuteUnit) {
            handshake = sim::Handshake::Stall;
        }
    };
    device.plug();
    // Set behind the driver's back after the start. A 0 sent from the record would clear it, so
    // the last mute check also catches a write that the log missed.
    device.mixer().mute(kDigitalMuteUnit >> 8) = 1;
    const auto digitalMutesSent = [&] {
        return std::ranges::count_if(device.controlLog(), [](const sim::ControlRequest& logged) {
            return !logged.setup.in && logged.setup.index == kDigitalMuteUnit;
        });
    };

    // The third bit selects the third strip, which the device knows as input 3.
    apply(device, [](auto& record) { record.inBank.selection = 0b100; });
    EXPECT_EQ(device.mixer().selection(8), 3);
    EXPECT_EQ(digitalMutesSent(), 0) << "a new selection";
    apply(device, [](auto& record) { record.outBank.strips[0].volumes[0].Volume = -256; });
    EXPECT_EQ(digitalMutesSent(), 0) << "the selection again, beside another change";
    EXPECT_EQ(device.mixer().mute(kDigitalMuteUnit >> 8), 1);

    device.unplug();
    // Emptied between the removal and the next start, so the last count covers that start alone.
    // The fault is still in place, so the mute is refused again while the stored selection is
    // restored.
    device.controlLog().clear();
    device.plug();
    EXPECT_EQ(device.mixer().selection(8), 3) << "the stored selection";
    EXPECT_EQ(digitalMutesSent(), 0) << "the stored selection at the next start";
}

// The layout decides where the driver's requests go, so a client changes the levels, the mutes and the selections in
// it, and nothing else.
// The offset of the first byte in which they differ, or -1.
ptrdiff_t firstDifference(const SelectorsRecord& one, const SelectorsRecord& other) {
    // Compares the records as raw bytes, padding included, so no field can be forgotten. The
    // offset in a failure message leads to the field through the structure's layout. Equal records
    // give -1 because 0 stands for a difference in the very first byte.
    const auto* const left = reinterpret_cast<const uint8_t*>(&one);
    const auto* const right = reinterpret_cast<const uint8_t*>(&other);
    const auto found = std::mismatch(left, left + sizeof(one), right);
    return found.first == left + sizeof(one) ? -1 : found.first - left;
}

TEST_F(Selectors, AClientChangesOnlyWhatTheUserMay) {
    const sim::UsbId products[] = {{0x041E, 0x3000}, {0x0499, 0x1004}};
    for (const sim::UsbId id : products) {
        SCOPED_TRACE(sim::toString(id));
        BenchDevice& device = mBench.plug(id);
        SelectorsRecord expected = read(device);
        // The mute is the one change in the lambda below that a user may make, so it is the one
        // that should survive.
        expected.outBank.strips[0].Mute = 1;

        const SelectorsRecord stored = apply(device, [](SelectorsRecord& record) {
            record.outBank.strips[0].Mute = 1;
            for (MixerBank* bank : {&record.outBank, &record.inBank, &record.monitorBank}) {
                bank->stripCount = MixerBank::kMaxStrips;
                bank->kind = MixerBankKind::Mixer;
                for (MixerControl& strip : bank->strips) {
                    strip.name = {'P', 'w', 'n'};
                    strip.channelCount = 8;
                    strip.firstChannel = 3;
                    strip.hasMute = 1;
                    strip.muteUnit = 0x0300;
                    for (MixerVolume& volume : strip.volumes) {
                        volume.minimum = INT16_MIN;
                        volume.maximum = INT16_MAX;
                    }
                }
            }
            record.syncKind = 8;
            record.syncOptionNames[0] = {'P', 'w', 'n'};
            // Who switches the monitoring is the user's choice only where there is monitoring.
            if (record.hasInputMonitoring == 0) {
                record.InputMonitoringASIOControlled = 1;
            }
            // Flipped rather than set, so that it differs from the driver's value on either
            // product.
            record.hasInputMonitoring = record.hasInputMonitoring == 0 ? 1 : 0;
            record.loaded = 7;
        });
        EXPECT_EQ(firstDifference(stored, expected), -1) << "the answer";
        // The answer may have been corrected for this client alone, so the record that the driver
        // keeps is read again and compared too.
        EXPECT_EQ(firstDifference(read(device), expected), -1) << "the record kept";
    }
}

TEST_F(Selectors, ASelectionOfAStripThatTheBankLacksIsRefused) {
    const std::pair<const char*, Change> cases[] = {
        {"an input beyond the two", [](auto& record) { record.inBank.selection = 0b100; }},
        {"an output of a product without outputs", [](auto& record) { record.outBank.selection = 0b1; }},
        {"a valid input with a bad output",
         [](auto& record) {
             // The valid half must not be carried out before the bad one is found, so the driver
             // has to check all selections before it sends or keeps anything.
             record.inBank.selection = 0b10;
             record.monitorBank.selection = 0x80;
         }},
    };
    BenchDevice& device = mBench.plug({0x0C45, 0x17EF});
    const SelectorsRecord before = read(device);
    for (const auto& [what, change] : cases) {
        SelectorsRecord record = before;
        change(record);
        device.controlLog().clear();
        // The request is made directly because apply insists on success. Each case starts from the
        // same untouched record, which the comparison below shows to be still the current one.
        EXPECT_EQ(DeviceHandle(mProcess, device.path()).request(ZKIOCTL_SET_SELECTORS, &record, sizeof(record)).status,
                  STATUS_INVALID_PARAMETER)
            << what;
        EXPECT_THAT(requestsTo(device), IsEmpty()) << what;
        EXPECT_EQ(firstDifference(read(device), before), -1) << what;
    }
}

TEST_F(Selectors, ASelectedStripBringsItsValuesToTheUnitThatItSharesAndKeepsThemOverAReplug) {
    BenchDevice& device = mBench.plug({0x041E, 0x3000});
    // The third strip is not selected yet. Its values are kept in the record, and the shared unit
    // 12 goes on holding those of the first strip, as the check after this shows.
    apply(device, [](auto& record) {
        record.inBank.strips[2].Mute = 1;
        record.inBank.strips[2].volumes[0].Volume = -1000;
    });
    const auto input = [&] {
        return std::array{device.mixer().selection(11), device.mixer().mute(12), device.mixer().volume(12, 0)};
    };
    EXPECT_THAT(input(), ElementsAre(1, 0, sim::Mixer::kDefaultVolume));

    // Selecting the strip sends input 3 to the selector and the strip's mute and volume to unit
    // 12.
    apply(device, [](auto& record) { record.inBank.selection = 0b100; });
    EXPECT_THAT(input(), ElementsAre(3, 1, -1000));

    device.unplug();
    // The simulated device forgets its settings while it is out, so what is found after the plug
    // can only have come from what the driver stored.
    device.mixer() = {};
    device.plug();
    EXPECT_THAT(input(), ElementsAre(3, 1, -1000));
}

TEST_F(Selectors, OneProductStartsOnItsLineInput) {
    BenchDevice& device = mBench.plug({0x1502, 0x2AAE});
    sim::Mixer& mixer = device.mixer();
    // Nothing has been stored and no client has asked for anything, so these values come from the
    // start itself: input 2, and a volume of 0 on both channels of unit 11.
    EXPECT_THAT((std::array{mixer.selection(8), mixer.volume(11, 1), mixer.volume(11, 2)}), ElementsAre(2, 0, 0));
}

TEST_F(Selectors, AnInputThatIsAlsoTheClockReconfiguresTheDevice) {
    BenchDevice& device = mBench.plug({0x0DBA, 0x1000});
    // The call still succeeds, as apply demands. Unlike the selection of a strip that does not
    // exist, this one is turned down by the answer, which keeps the clock at 1 and reports no
    // reconfiguration.
    const SelectorsRecord refused = apply(device, [](auto& record) { record.SyncSelection = 4; });
    EXPECT_EQ(std::tuple(refused.SyncSelection, refused.reconfigured), std::tuple(1, 0));
    EXPECT_THAT(requestsTo(device), IsEmpty());

    // The clock follows the input and not the other way round: choosing the second input moves
    // SyncSelection to the same bit, and the option's name at index 1 is that of the input strip.
    EXPECT_EQ(apply(device, [](auto& record) { record.inBank.selection = 0b10; }).reconfigured, 1);
    EXPECT_EQ(read(device).SyncSelection, 0b10);
    EXPECT_STREQ(read(device).syncOptionNames[1].data(), "S/PDIF (RCA)");
}

}  // namespace
}  // namespace test
