/*
 * Chooses one repair for a product by its device ID and writes it into the records of the first
 * configuration, so that later readers find usable audio formats there. The tables give channel
 * counts and rates per product, and the describe functions turn a table entry into calls on
 * ConfigurationEditor. The editor looks a setting up again for every change and passes over one
 * that is not found, so the callers need no checks of their own. Rates and channel counts that
 * hold only at high speed are cut down before they are written. A product with a new branch in
 * applyDescriptorQuirks must also be known to rewritesDescriptors.
 */
#include "usbdriver/descriptors/descriptor_quirks.h"

#include <array>
#include <span>

#include "shared/vendor_interfaces.h"

namespace {

// The rates are bits of one mask, so sets are joined with | and cut with &.
constexpr uint32_t kSingleRates = kRate44100 | kRate48000;
constexpr uint32_t kDoubleRates = kRate88200 | kRate96000;
constexpr uint32_t kQuadRates = kRate176400 | kRate192000;

// The defaults carry most of the tables: an entry such as {8} gives only the channels, and so
// means 8 channels at 44.1 to 96 kHz with 24 bits.
struct Format {
    uint8_t channels = 0;
    uint32_t rates = kSingleRates | kDoubleRates;
    uint8_t bits = 24;
};

// The formats of one direction; those without channels are not there.
using Formats = std::array<Format, 3>;

struct BulkProduct {
    DeviceId id;
    Formats output;
    Formats input;
};

// The wire carries the same number of samples at every rate.
constexpr Formats kChannelBlockedFormats = {{{16, kDoubleRates}, {32, kSingleRates}, {8, kQuadRates}}};

// For 0x0A4A, 0x0003 the output has one format of 8 channels, and the input has two, of 16 and 32
// channels. The channel-blocked product has 32 channels at 48 kHz, 16 at 96 kHz or 8 at 192 kHz,
// each time 1,536,000 samples a second.
constexpr BulkProduct kBulkProducts[] = {
    {{0x0A4A, 0x0003}, {{{8}}}, {{{16}, {32}}}},
    {{0x0A4A, 0xAFFE}, {{{4}}}, {{{4}}}},
    {{0x0A4A, 0xD064}, kChannelBlockedFormats, kChannelBlockedFormats},
    {{0x0A4A, 0xDA01}, {{{16}}}, {{{16}}}},
    {{0x0A4A, 0xFF01}, {{{10}}}, {{{8}}}},
    {{0x0A4A, 0xFF4D}, {{{10}}}, {{{10}}}},
    {{0x0A4A, 0xFFDD}, {{{10}}}, {{{10}}}},
    {{0x0A4A, 0xFFDB}, {{{8}}}, {{{8}}}},
    {{0x0A4A, 0xCF00}, {{{8}}}, {{{16}}}},
    {{0x0A92, 0x0111}, {{{8}}}, {{{16}, {18}}}},
    {{0x1ACC, 0x0102}, {{{4}}}, {{{4}}}},
    {{0x1ACC, 0x0103}, {{{6}}}, {{{6}}}},
    {{0x200C, 0x1005}, {{{4, kRate96000}}}, {{{4, kRate96000}}}},
    {{0x200C, 0x1006}, {{{6}}}, {{{6}}}},
    {{0x200C, 0x1009}, {{{4}}}, {{{6}}}},
    {{0x200C, 0x1019}, {{{4}}}, {{{6}}}},
    {{0x200C, 0x100A}, {{{10}}}, {{{2}}}},
};

// The firmware of these reports the channel counts.
struct SelfCountingProduct {
    DeviceId id;
    // At full speed limitToSpeed cuts these further: 44.1 and 88.2 kHz become 44.1 kHz alone.
    uint32_t highSpeedRates;
};

constexpr SelfCountingProduct kSelfCountingProducts[] = {
    {{0x15E4, 0x0070}, kRate44100 | kRate88200},
    {{0x15E4, 0x0071}, kRate44100},
    {{0x15E4, 0x0075}, kRate44100},
    {{0x15E4, 0x0079}, kRate44100},
    {{0x15E4, 0x0074}, kSingleRates | kDoubleRates},
    {{0x15E4, 0x0078}, kSingleRates | kDoubleRates},
    {{0x15E4, 0x0040}, kSingleRates | kDoubleRates},
    {{0x13B2, 0x0030}, kSingleRates | kDoubleRates},
};

// The channel counts at high speed; at full speed these are stereo.
struct IsocProduct {
    DeviceId id;
    uint8_t outputs;
    uint8_t inputs;
};

constexpr IsocProduct kIsocProducts[] = {
    {{0x1210, 0x001A}, 2, 2},  {{0x1210, 0x0018}, 4, 6},  {{0x1210, 0x0019}, 4, 10}, {{0x0644, 0x800F}, 4, 4},
    {{0x0644, 0x8020}, 4, 4},  {{0x0562, 0x03EB}, 4, 4},  {{0x0A4A, 0x5B01}, 4, 6},  {{0x0644, 0x8035}, 4, 6},
    {{0x0644, 0x8017}, 4, 16}, {{0x0644, 0x8030}, 4, 16}, {{0x0644, 0x8025}, 4, 16}, {{0x0644, 0x801E}, 2, 16},
    {{0x0644, 0x8034}, 4, 2},
};

// At high speed these use one setting of interface 1. The settings below it, in interface 1 and 2, do not work.
struct OneSettingProduct {
    DeviceId id;
    // The alternate setting that is kept. Those from 1 up to the one before it are reset.
    uint8_t setting;
    uint32_t rates;
};

constexpr OneSettingProduct kOneSettingProducts[] = {
    {{0x0A4A, 0x6A02}, 2, kSingleRates | kDoubleRates | kQuadRates},
    {{0x0A4A, 0xF1A0}, 2, kSingleRates | kDoubleRates | kQuadRates},
    {{0x0926, 0x0202}, 3, kRate32000 | kSingleRates | kDoubleRates | kQuadRates},
};

constexpr DeviceId kSurroundProduct{0x0D8C, 0x0302};
constexpr DeviceId kMissingFormatProduct{0x0DBA, 0x1000};
constexpr DeviceId kSecondSettingProduct{0x1604, 0x8006};
constexpr DeviceId kClockSourceProduct{0x20B1, 0x0002};

// Full speed leaves only 44.1 and 48 kHz of the given set, so a set without either of them would
// come out empty.
uint32_t limitToSpeed(uint32_t rates, const DeviceSpecific& profile) {
    return profile.mbHighSpeed ? rates : rates & kSingleRates;
}

// The repairs, each on one setting of one interface.
class ConfigurationEditor {
public:
    // The editor's methods are const although they change records: it holds only a reference, and
    // the lookups hand out pointers to records that can be written.
    explicit ConfigurationEditor(const UsbConfigurationRecord& configuration) : mConfiguration(configuration) {}

    bool has(uint8_t number) const { return mConfiguration.findInterface(number) != nullptr; }

    // Marks only the record that findInterface returns for the number. A single alternate setting
    // is marked by makeStream.
    void makeStreaming(uint8_t number) const {
        if (UsbInterfaceRecord* top = mConfiguration.findInterface(number)) {
            top->makeAudioStreaming();
        }
    }

    // Fills in the setting's first streaming descriptor, whereas addFormat asks for a further one.
    void giveFormat(uint8_t number, uint8_t alternate, const Format& format) const {
        if (UsbInterfaceRecord* setting = mConfiguration.findSetting(number, alternate)) {
            describe(setting->firstStreamingDescriptor(), format);
        }
    }

    // Each call asks for another descriptor, so a second call with the same format would list it
    // twice.
    void addFormat(uint8_t number, uint8_t alternate, const Format& format) const {
        if (UsbInterfaceRecord* setting = mConfiguration.findSetting(number, alternate)) {
            describe(setting->addStreamingDescriptor(), format);
        }
    }

    // Also the setting becomes a streaming one, so that its isochronous endpoints count as audio pipes.
    void makeStream(uint8_t number, uint8_t alternate, const Format& format) const {
        makeStreaming(number);
        if (UsbInterfaceRecord* setting = mConfiguration.findSetting(number, alternate)) {
            setting->makeAudioStreaming();
        }
        giveFormat(number, alternate, format);
    }

    void reset(uint8_t number, uint8_t alternate) const {
        if (UsbInterfaceRecord* setting = mConfiguration.findSetting(number, alternate)) {
            setting->reset();
        }
    }

private:
    // Takes null, so giveFormat and addFormat can pass on whatever the setting returned.
    static void describe(UsbAudioStreamingDescriptorRecord* record, const Format& format) {
        if (record != nullptr) {
            record->makeFormatTypeI(format.channels, format.bits);
            record->addRates(format.rates);
        }
    }

    // Not owned: the configuration has to outlive the editor.
    const UsbConfigurationRecord& mConfiguration;
};

void describeSurroundProduct(const ConfigurationEditor& editor) {
    constexpr uint32_t kRates = kSingleRates | kRate96000 | kRate192000;
    // Settings are numbered from 1, two for each channel count, with 16 bits before 24. The list
    // {8, 2, 6, 4} fills settings 1 to 8, and its 6 channels land in setting 5 with 16 bits and in
    // setting 6 with 24. The order of the list therefore has to follow the order of the device's
    // settings.
    const auto describePairs = [&](uint8_t number, std::initializer_list<uint8_t> channelCounts) {
        editor.makeStreaming(number);
        uint8_t alternate = 1;
        for (const uint8_t channels : channelCounts) {
            editor.giveFormat(number, alternate++, {channels, kRates, 16});
            editor.giveFormat(number, alternate++, {channels, kRates, 24});
        }
    };
    describePairs(1, {8, 2, 6, 4});
    describePairs(2, {2});
    // The single pair of interface 2 takes settings 1 and 2, and setting 3 after them is reset.
    editor.reset(2, 3);
}

// The first format goes into the descriptor that is there already, and the others are added behind
// it. It is written without a look at its channel count, so a table entry must not leave its first
// place empty. For the input of 0x0A92, 0x0111, 16 channels are filled in, 18 are added, and the
// third place with 0 channels is skipped.
void describeBulkStream(const ConfigurationEditor& editor, uint8_t number, const Formats& formats) {
    editor.makeStreaming(number);
    editor.giveFormat(number, kVendorStreamSetting, formats.front());
    for (const Format& further : std::span(formats).subspan(1)) {
        if (further.channels != 0) {
            editor.addFormat(number, kVendorStreamSetting, further);
        }
    }
}

// Both directions share the rates, and the sample size stays at the default of 24 bits.
void describeIsocStreams(const ConfigurationEditor& editor, uint8_t outputs, uint8_t inputs, uint32_t rates) {
    editor.makeStream(kVendorOutputInterface, kVendorStreamSetting, {outputs, rates});
    editor.makeStream(kVendorInputInterface, kVendorStreamSetting, {inputs, rates});
}

void describeVendorRequestProduct(const ConfigurationEditor& editor, const DeviceSpecific& profile) {
    const DeviceId id = profile.deviceId();
    const uint32_t usualRates = limitToSpeed(kSingleRates | kDoubleRates, profile);
    // A product listed as bulk counts as such only while the profile says that it uses that
    // protocol. Otherwise it goes on to the later tables and at last to the stereo input.
    if (const BulkProduct* bulk = findProduct(kBulkProducts, id); bulk != nullptr && profile.isBulkProtocolProduct()) {
        describeBulkStream(editor, kVendorOutputInterface, bulk->output);
        describeBulkStream(editor, kVendorInputInterface, bulk->input);
    } else if (const SelfCountingProduct* counting = findProduct(kSelfCountingProducts, id)) {
        describeIsocStreams(editor, static_cast<uint8_t>(profile.getOutChannels()),
                            static_cast<uint8_t>(profile.getInChannels()),
                            limitToSpeed(counting->highSpeedRates, profile));
    } else if (const IsocProduct* isoc = findProduct(kIsocProducts, id)) {
        // 0x1210, 0x0019 gets 4 outputs and 10 inputs at high speed. At full speed it gets 2 of
        // each, and usualRates then stops at 48 kHz.
        describeIsocStreams(editor, profile.mbHighSpeed ? isoc->outputs : 2, profile.mbHighSpeed ? isoc->inputs : 2,
                            usualRates);
    } else {
        // A product in none of the tables gets a stereo input alone, and its output interface
        // stays as it was.
        editor.makeStream(kVendorInputInterface, kVendorStreamSetting, {2, usualRates});
    }
}

// With setting 3, settings 1 and 2 are reset in both interfaces before setting 3 of interface 1
// becomes a stereo stream. With setting 2 only setting 1 is reset.
void describeOneSettingProduct(const ConfigurationEditor& editor, const OneSettingProduct& product) {
    for (uint8_t alternate = 1; alternate < product.setting; ++alternate) {
        editor.reset(2, alternate);
        editor.reset(1, alternate);
    }
    editor.makeStream(1, product.setting, {2, product.rates});
}

// Its USB Audio 2.0 descriptors leave the rates to the clock source.
void describeClockSourceProduct(const ConfigurationEditor& editor) {
    constexpr Format kFormat = {2, kSingleRates | kDoubleRates | kQuadRates, 32};
    editor.makeStreaming(1);
    DbgPrint("INIT XMOS OUT\n");
    editor.giveFormat(1, 1, kFormat);
    editor.makeStreaming(2);
    DbgPrint("INIT XMOS IN\n");
    editor.giveFormat(2, 1, kFormat);
}

}  // namespace

// Goes by the product alone and needs no configuration, so it can be asked before the records
// exist.
bool rewritesDescriptors(const DeviceSpecific& profile) {
    constexpr DeviceId kRepairedProducts[] = {kSurroundProduct, kMissingFormatProduct, kSecondSettingProduct,
                                              kClockSourceProduct};
    const DeviceId id = profile.deviceId();
    return profile.isVendorRequestProduct() || findProduct(kOneSettingProducts, id) != nullptr ||
           id.isOneOf(kRepairedProducts);
}

void applyDescriptorQuirks(const KernelObjectList<UsbConfigurationRecord>& configurations,
                           const DeviceSpecific& profile) {
    const UsbConfigurationRecord* configuration = configurations.get(0);
    if (configuration == nullptr) {
        return;
    }
    const ConfigurationEditor editor(*configuration);
    const DeviceId id = profile.deviceId();
    const OneSettingProduct* oneSetting = findProduct(kOneSettingProducts, id);

    // The vendor request products come first, so one of them never reaches the branches that go by
    // a single ID.
    if (profile.isVendorRequestProduct()) {
        describeVendorRequestProduct(editor, profile);
    } else if (id == kSurroundProduct) {
        describeSurroundProduct(editor);
    } else if (oneSetting != nullptr && profile.mbHighSpeed) {
        // At full speed such a product falls through the whole chain, since none of the later IDs
        // is its own, and its records stay unchanged.
        describeOneSettingProduct(editor, *oneSetting);
    } else if (id == kMissingFormatProduct && editor.has(0)) {
        // Only the format is written here. The class of interface 1 and of its setting is left as
        // the device gave it.
        editor.giveFormat(1, 1, {2, kSingleRates});
    } else if (id == kSecondSettingProduct) {
        editor.reset(0, 1);
        editor.makeStream(0, 2, {2, kSingleRates});
    } else if (id == kClockSourceProduct && profile.mbHighSpeed && profile.mClockSourceId != 0) {
        // The profile must have its speed and clock source ID by now. Without a clock source the
        // records stay as they are.
        describeClockSourceProduct(editor);
    }
}
