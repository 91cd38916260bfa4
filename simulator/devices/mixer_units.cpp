// The feature and selector units of the products that have some, as their firmware declares them.
#include <algorithm>
#include <utility>

#include "simulator/devices/mixer.h"

namespace sim {
namespace {

constexpr uint16_t kMaster = 1U << 0;
constexpr uint16_t kLeft = 1U << 1;
constexpr uint16_t kRight = 1U << 2;
constexpr uint16_t kStereo = kLeft | kRight;
// Bits 1 to 6 here and bits 1 to 8 in the next mask; neither includes the master in bit 0.
constexpr uint16_t kSixChannels = 0x7E;
constexpr uint16_t kEightChannels = 0x1FE;

// A master mute beside the volumes.
FeatureUnit withMute(uint8_t id, uint16_t volumes) {
    // The values fill FeatureUnit's fields in their order, ID, mutes and volumes, and the rest
    // stay 0; another order of those fields would move the masks to other controls. withMute(4,
    // kStereo) has mutes of 1 and volumes of 6, so a request for the volume of channel 0 is
    // stalled.
    return {id, kMaster, volumes};
}

// Without volume bits, channelsWith gives 0 for kVolume, and the unit's volume requests are
// stalled.
FeatureUnit muteOnly(uint8_t id) {
    return {id, kMaster, 0};
}

// With kMaster as the mask, the unit has a single volume, on channel 0.
FeatureUnit volumesOnly(uint8_t id, uint16_t volumes) {
    return {id, 0, volumes};
}

// Changes its own copy and returns it, so it can wrap another helper: withLoudness(withMute(9,
// kStereo)) keeps the master mute and both volumes and adds loudness on channel 0.
FeatureUnit withLoudness(FeatureUnit unit) {
    unit.loudnesses = kMaster;
    return unit;
}

FeatureUnit withAutomaticGain(FeatureUnit unit) {
    unit.automaticGains = kMaster;
    return unit;
}

// Products that share one set of units. An ID belongs in one row only, since the lookup stops at
// the first row that holds it.
struct UnitsRow {
    std::vector<UsbId> products;
    MixerUnits units;
};

// A row lists its products, then the feature units, then the selector units as ID and number of
// inputs; empty braces mean none. Within a set each unit needs an ID of its own, as a lookup finds
// the first match and Mixer::answer asks the feature units before the selectors.
std::vector<UnitsRow> makeRows() {
    const MixerUnits twoOutputsAndAnInput = {{withMute(4, kStereo), withMute(7, kStereo), withMute(10, kStereo)}, {}};
    // Selector unit 8 has three inputs, so selections 1 to 3 are accepted and 4 is stalled.
    const MixerUnits surroundWithInputs = {
        {withMute(9, kMaster), withMute(10, kMaster), withMute(11, kStereo), muteOnly(12)}, {{8, 3}}};
    const MixerUnits analogAndDigitalInputs = {
        {withMute(2, kStereo), withMute(8, kStereo), volumesOnly(10, kMaster), volumesOnly(11, kMaster)}, {{12, 3}}};
    const MixerUnits stereoOutput = {{withMute(2, kStereo)}, {}};
    const MixerUnits wave = {{withMute(9, kStereo)}, {}};
    // Unit 6 has both its mute and its volume on channel 0, so channels() gives 0 for it, and 2
    // for unit 1.
    const MixerUnits outputAndMonoInput = {{withMute(1, kStereo), withMute(6, kMaster)}, {}};
    return {
        {{{0x200C, 0x1007}},
         {{withMute(4, kStereo), withMute(7, kStereo), withMute(10, kStereo), withMute(2, kStereo)}, {}}},
        {{{0x0A4A, 0xAA11}}, {{withMute(7, kLeft), withMute(4, kRight), withMute(10, kStereo)}, {}}},
        {{{0x0A4A, 0xAA03},
          {0x0A4A, 0xAA04},
          {0x0A4A, 0xAA05},
          {0x0A4A, 0xAA08},
          {0x200C, 0x100E},
          {0x200C, 0x1014},
          {0x200C, 0x1018}},
         twoOutputsAndAnInput},
        {{{0x0A4A, 0xAA09}}, {{withMute(7, kStereo), withMute(10, kStereo)}, {}}},
        {{{0x1502, 0x2AAE}},
         {{withLoudness(withMute(9, kStereo)), withMute(10, kMaster), withMute(11, kStereo), withMute(13, kMaster),
           withMute(14, kStereo)},
          {{8, 2}}}},
        {{{0x0948, 0x1105}, {0x0948, 0x1110}, {0x0C7D, 0x000A}, {0x0C7D, 0x000B}}, analogAndDigitalInputs},
        // The stream's preparation sets both volumes at once.
        {{{0x0746, 0x7701}}, {{withMute(2, kStereo)}, {}}},
        {{{0x0010, 0x1101}}, {{volumesOnly(2, kStereo)}, {}}},
        {{{0x0582, 0x000F}}, {{volumesOnly(9, kStereo)}, {}}},
        // Levels that the registry sets.
        {{{0x0D8C, 0x000E}, {0xCCE8, 0xAA00}},
         {{withMute(9, kStereo), withAutomaticGain(withMute(10, kMaster)), withMute(13, kMaster)}, {}}},
        {{{0x06F8, 0xC000}},
         {{withMute(9, kMaster), muteOnly(10), withMute(11, kStereo), muteOnly(13), withMute(14, kStereo)}, {{8, 2}}}},
        {{{0x0471, 0x0155}}, {{withMute(2, kSixChannels), muteOnly(5)}, {}}},
        {{{0x0A92, 0x0091}},
         {{withMute(7, kStereo), withMute(10, kStereo), withMute(2, kStereo), withMute(4, kStereo)}, {}}},
        {{{0x077D, 0x041A}, {0x077D, 0x07AF}}, outputAndMonoInput},
        {{{0x0C45, 0x17EF}}, {{}, {{8, 2}}}},
        {{{0x0C45, 0x167F}}, {{withMute(9, kMaster), withMute(10, kMaster), withMute(11, kStereo)}, {{8, 2}}}},
        {{{0x0C45, 0x17FD}, {0x0A92, 0x00B1}, {0x0CCD, 0x0028}}, surroundWithInputs},
        {{{0x041E, 0x3040}}, {{withMute(2, kMaster)}, {}}},
        {{{0x041E, 0x3010}},
         {{withMute(9, kStereo), withMute(10, kMaster), withMute(11, kStereo), muteOnly(12), withMute(13, kMaster),
           withMute(14, kStereo)},
          {{8, 3}}}},
        // Its second selector chooses what the outputs play: stereo or all eight channels.
        {{{0x041E, 0x3020}},
         {{muteOnly(30), muteOnly(28), muteOnly(22), volumesOnly(12, kMaster), volumesOnly(11, kMaster),
           withMute(18, kEightChannels)},
          {{14, 3}, {31, 2}}}},
        // Its input selector also chooses the clock.
        {{{0x0DBA, 0x1000}}, {{}, {{5, 2}}}},
        {{{0x041E, 0x3000}},
         {{withMute(2, kMaster), withMute(18, kStereo), withMute(12, kMaster), withMute(10, kMaster),
           withMute(8, kStereo), withMute(6, kMaster)},
          {{11, 3}}}},
        {{{0x0582, 0x001A}, {0x0499, 0x100B}}, wave},
        {{{0x06F1, 0xA011}, {0x077D, 0x0420}}, stereoOutput},
        {{{0x077D, 0x0223}}, {{withMute(11, kStereo), volumesOnly(9, kStereo)}, {}}},
        {{{0x04BB, 0x0E05}}, {{withMute(9, kStereo)}, {{11, 3}}}},
        // The second unit mutes what the inputs send to the outputs.
        {{{0x0499, 0x1004}}, {{muteOnly(2), muteOnly(6)}, {}}},
    };
}

}  // namespace

const MixerUnits& mixerUnitsOf(UsbId id) {
    // Built at the first call and not changed after it, so callers may keep the returned reference
    // while the program runs.
    static const std::vector<UnitsRow> rows = makeRows();
    static const MixerUnits none;
    const auto found = std::ranges::find_if(
        rows, [id](const UnitsRow& row) { return std::ranges::find(row.products, id) != row.products.end(); });
    // Both branches name lasting objects of one type, so no temporary copy is made. An unknown
    // product gets the empty set, with which Mixer::answer stalls every class request.
    return found == rows.end() ? none : found->units;
}

}  // namespace sim
