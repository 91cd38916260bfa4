/*
 * Describes by device ID which strips the output, input and monitor banks of a product have, and
 * which units of the device work them. The helper functions build the banks at compile time, and
 * layouts that several products share are named once and then used whole or bank by bank.
 * findMixerLayout returns a pointer into the table, from which the mixer record is filled and the
 * device is asked for its values. The order of the strips counts in a selector bank, because a
 * strip's place is also its position on the selector unit.
 */
#include "usbdriver/descriptors/mixer_layouts.h"

namespace {

// Stands in place of a channel count for a strip with one control for all its channels. Its volume
// requests go to channel 0.
constexpr int16_t kMaster = MixerControl::kMasterChannelOnly;
// As a unit it means that the strip has no such control, and no request is made for it.
constexpr uint8_t kNone = 0;

// Strips left out have no name, and whoever fills the record passes over them.
constexpr BankLayout mixer(StripLayout first, StripLayout second = {}, StripLayout third = {}) {
    return {MixerBankKind::Mixer, kNone, false, {first, second, third}};
}

// The first strip is position 1 of the unit. The selection is not read from the device, so the
// record starts with none unless a product is given one.
constexpr BankLayout selector(uint8_t unit, StripLayout first, StripLayout second, StripLayout third = {}) {
    return {MixerBankKind::Selector, unit, false, {first, second, third}};
}

// As selector, but the unit is asked for its position when the record is filled.
constexpr BankLayout readSelector(uint8_t unit, StripLayout first, StripLayout second, StripLayout third = {}) {
    return {MixerBankKind::Selector, unit, true, {first, second, third}};
}

// The numbers of a strip are its channels, volume unit and mute unit: "HP 1+2" has two channels,
// with both controls in unit 4.
constexpr MixerLayout kPhonesAndLine = {.out = mixer({"HP 1+2", 2, 4, 4}, {"Out 1+2", 2, 7, 7}),
                                        .in = mixer({"In 1+2", 2, 10, 10})};

// If unit 12 answers position 2, S/PDIF is selected, and the record holds the mask 2 for it.
constexpr MixerLayout kTwoDigitalInputs = {
    .out = mixer({"Output", 2, 2, 2}),
    .in = readSelector(12, {"Analog", 2, 8, 8}, {"S/PDIF", kMaster, 10, kNone}, {"Optical", kMaster, 11, kNone})};

constexpr MixerLayout kMasterInput = {.out = mixer({"Output", 2, 1, 1}), .in = mixer({"Input", kMaster, 6, 6})};

// S/PDIF has no volume here, only a mute in unit 12.
constexpr MixerLayout kMicLineDigital = {
    .out = mixer({"Output", kMaster, 9, 9}),
    .in = selector(8, {"Mic", kMaster, 10, 10}, {"Line", 2, 11, 11}, {"S/PDIF", kMaster, kNone, 12})};

constexpr MixerLayout kWaveOnly = {.out = mixer({"Wave", 2, 9, 9})};

struct ProductLayout {
    DeviceId id;
    MixerLayout layout;
};

// Banks that an entry leaves out have no strips and cause no requests. The fifth number of "HP
// 3+4" is its first channel: with 1 there, its volume goes to channel 2, while "Out 1+2" without
// it uses channel 1. A selector bank with kNone as its unit, as for 0x0DBA, 0x1000, keeps its
// selection in the record without a selector request.
constexpr ProductLayout kProductLayouts[] = {
    {{0x200C, 0x1007}, {.out = kPhonesAndLine.out, .in = mixer({"Line", 2, 10, 10}, {"Mic", 2, 2, 2})}},
    {{0x0A4A, 0xAA11}, {.out = mixer({"Out 1+2", 1, 7, 7}, {"HP 3+4", 1, 4, 4, 1}), .in = kPhonesAndLine.in}},
    {{0x0A4A, 0xAA03}, kPhonesAndLine},
    {{0x0A4A, 0xAA04}, kPhonesAndLine},
    {{0x0A4A, 0xAA05}, kPhonesAndLine},
    {{0x0A4A, 0xAA08}, kPhonesAndLine},
    {{0x200C, 0x100E}, kPhonesAndLine},
    {{0x200C, 0x1014}, kPhonesAndLine},
    {{0x200C, 0x1018}, kPhonesAndLine},
    {{0x0A4A, 0xAA09}, {.out = mixer({"Out 1+2", 2, 7, 7}), .in = kPhonesAndLine.in}},
    {{0x1502, 0x2AAE},
     {.out = mixer({"Phones", 2, 9, 9}),
      .in = readSelector(8, {"Mic.", kMaster, 10, 10}, {"Line", 2, 11, 11}),
      .monitor = mixer({"Mic", kMaster, 13, 13}, {"Line", 2, 14, 14})}},
    {{0x0948, 0x1105}, kTwoDigitalInputs},
    {{0x0948, 0x1110}, kTwoDigitalInputs},
    {{0x0C7D, 0x000A}, kTwoDigitalInputs},
    {{0x0C7D, 0x000B}, kTwoDigitalInputs},
    {{0x0746, 0x7701}, {.out = mixer({"Output", kMaster, kNone, 2})}},
    {{0x06F8, 0xC000},
     {.out = mixer({"Phones", kMaster, 9, 9}),
      .in = readSelector(8, {"Mic", kMaster, kNone, 10}, {"Line", 2, 11, 11}),
      .monitor = mixer({"Mic", kMaster, kNone, 13}, {"Line", 2, 14, 14})}},
    {{0x0471, 0x0155}, {.out = mixer({"Output", 6, 2, 2}), .in = mixer({"Input", kMaster, kNone, 5})}},
    {{0x0A92, 0x0091},
     {.out = mixer({"Out 1+3 2+4", 2, 7, 7}),
      .in = mixer({"In 1+3 2+4", 2, 10, 10}),
      .monitor = mixer({"In 1+2", 2, 2, 2}, {"In 3+4", 2, 4, 4})}},
    {{0x077D, 0x041A}, kMasterInput},
    {{0x077D, 0x07AF}, kMasterInput},
    {{0x0C45, 0x17EF}, {.in = selector(8, {"Mic", kMaster}, {"S/PDIF", kMaster})}},
    {{0x0C45, 0x167F}, {.out = kMicLineDigital.out, .in = selector(8, {"Mic", kMaster, 10, 10}, {"Line", 2, 11, 11})}},
    {{0x0C45, 0x17FD}, kMicLineDigital},
    {{0x0A92, 0x00B1}, kMicLineDigital},
    {{0x0CCD, 0x0028}, kMicLineDigital},
    {{0x0DBA, 0x1000}, {.in = selector(kNone, {"Analog"}, {"S/PDIF (RCA)"})}},
    {{0x041E, 0x3040}, {.out = mixer({"Out", kMaster, 2, 2})}},
    {{0x041E, 0x3010},
     {.out = mixer({"Line", 2, 9, 9}),
      .in = readSelector(8, {"Mic", kMaster, 10, 10}, {"Line", 2, 11, 11}, {"Digital", kMaster, kNone, 12}),
      .monitor = mixer({"Mic", kMaster, 13, 13}, {"Line", 2, 14, 14})}},
    {{0x041E, 0x3020},
     {.out = mixer({"Phones", kMaster, kNone, 30}, {"Speaker", kMaster, kNone, 28}, {"Digital", kMaster, kNone, 22}),
      .in = selector(14, {"Line", kMaster, 12, kNone}, {"Digital", kMaster}, {"Monitor", kMaster, 11, kNone}),
      .monitor = mixer({"Mix", 8, 18, 18})}},
    {{0x041E, 0x3000},
     {.out = mixer({"Wave", kMaster, 2, 2}, {"Master", 2, 18, 18}),
      .in = readSelector(11, {"Line", kMaster, 12, 12}, {"Mic", kMaster, 12, 12}, {"Monitor", kMaster, 12, 12}),
      .monitor = mixer({"Mic", kMaster, 10, 10}, {"Line", 2, 8, 8}, {"Digital", kMaster, 6, 6})}},
    {{0x0582, 0x001A}, kWaveOnly},
    {{0x0499, 0x100B}, kWaveOnly},
    {{0x06F1, 0xA011}, {.out = mixer({"Wave", 2, 2, 2})}},
    {{0x077D, 0x0420}, {.out = mixer({"Output", 2, 2, 2})}},
    {{0x077D, 0x0223}, {.out = mixer({"Output", 2, 11, 11}), .in = mixer({"Input", 2, 9, kNone})}},
    {{0x04BB, 0x0E05},
     {.out = mixer({"Output", 2, 9, 9}),
      .in = selector(11, {"Line", kMaster}, {"Mic", kMaster}, {"Monitor", kMaster})}},
    {{0x0499, 0x1004}, {.out = mixer({"Wave", 2, kNone, 2})}},
};

}  // namespace

// The pointer leads to constant data, so it stays valid and is not to be freed.
const MixerLayout* findMixerLayout(DeviceId id) {
    const ProductLayout* product = findProduct(kProductLayouts, id);
    return product != nullptr ? &product->layout : nullptr;
}
