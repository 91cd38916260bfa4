/*
 * Carries a user's settings from a client's record into a copy of the device's own record. The
 * selections are checked first, while the client's record is still untouched. Then valuesOf lifts
 * the settings into a compact copy, the device's record overwrites the client's in place, and
 * putValues writes the settings back. From that moment every count and capability that guides the
 * writing is the device's.
 */
#include "usbdriver/engine/client_selectors.h"

#include <algorithm>
#include <array>

#include "platform/kernel.h"

namespace {

// The order here is also that of ClientValues::banks, so one index means the same bank when values
// are lifted and when they are put back.
constexpr MixerBank SelectorsRecord::* kBanks[] = {&SelectorsRecord::outBank, &SelectorsRecord::inBank,
                                                   &SelectorsRecord::monitorBank};
constexpr size_t kBankCount = std::size(kBanks);

struct StripValues {
    uint8_t mute = 0;
    int32_t notGang = 0;
    std::array<int16_t, MixerControl::kMaxChannels> volumes{};
};

struct BankValues {
    uint8_t selection = 0;
    std::array<StripValues, MixerBank::kMaxStrips> strips{};
};

// Small enough for a kernel stack, unlike a second record.
struct ClientValues {
    std::array<BankValues, kBankCount> banks{};
    uint8_t syncSelection = 0;
    int32_t inputMonitoringByHost = 0;
    uint8_t inputMonitoringOn = 0;
    int32_t routingAccess = 0;
};

// Keeps loops within the strips array whatever the count says: -1 gives 0, and a count above
// kMaxStrips gives kMaxStrips.
size_t liveStrips(const MixerBank& bank) {
    return static_cast<size_t>(std::clamp<int32_t>(bank.stripCount, 0, MixerBank::kMaxStrips));
}

// Copies every strip and channel without looking at the record's counts or capabilities, which are
// the client's at this point.
ClientValues valuesOf(const SelectorsRecord& record) {
    ClientValues values = {
        .syncSelection = record.SyncSelection,
        .inputMonitoringByHost = record.InputMonitoringASIOControlled,
        .inputMonitoringOn = record.InputMonitoringOn,
        .routingAccess = record.RoutingAccess,
    };
    for (size_t bank = 0; bank < kBankCount; ++bank) {
        const MixerBank& from = record.*kBanks[bank];
        values.banks[bank].selection = from.selection;
        for (size_t strip = 0; strip < MixerBank::kMaxStrips; ++strip) {
            StripValues& to = values.banks[bank].strips[strip];
            to.mute = from.strips[strip].Mute;
            to.notGang = from.strips[strip].NotGang;
            std::ranges::transform(from.strips[strip].volumes, to.volumes.begin(), &MixerVolume::Volume);
        }
    }
    return values;
}

// Only into the strips, channels and switches that the device has. A flag is 0 or 1 on the wire.
void putValues(const ClientValues& values, SelectorsRecord& record) {
    record.SyncSelection = values.syncSelection;
    record.RoutingAccess = values.routingAccess;
    if (record.hasInputMonitoring != 0) {
        record.InputMonitoringASIOControlled = values.inputMonitoringByHost != 0 ? 1 : 0;
        record.InputMonitoringOn = values.inputMonitoringOn != 0 ? 1 : 0;
    }
    for (size_t bank = 0; bank < kBankCount; ++bank) {
        MixerBank& to = record.*kBanks[bank];
        to.selection = values.banks[bank].selection;
        for (size_t strip = 0; strip < liveStrips(to); ++strip) {
            MixerControl& control = to.strips[strip];
            const StripValues& from = values.banks[bank].strips[strip];
            control.NotGang = from.notGang;
            if (control.hasMute != 0) {
                control.Mute = from.mute != 0 ? 1 : 0;
            }
            // A control without volume ends the loop before its first turn.
            for (size_t channel = 0; control.hasVolume != 0 && channel < control.volumeCount(); ++channel) {
                control.volumes[channel].Volume = from.volumes[channel];
            }
        }
    }
}

}  // namespace

bool takeClientSelectors(const SelectorsRecord& own, SelectorsRecord& offered) {
    for (const auto bank : kBanks) {
        const size_t strips = liveStrips(own.*bank);
        // A selection has one bit for each strip. With 3 strips, 0x04 >> 3 is 0 and passes, while
        // 0x08 >> 3 is 1 and is refused. An empty selection passes.
        if (((offered.*bank).selection >> strips) != 0) {
            DbgPrint("ZkDevice::setSelectors - selection %02X beyond %d strips\n", (offered.*bank).selection,
                     static_cast<int32_t>(strips));
            return false;
        }
    }
    // Must come before the assignment below, which wipes the client's values.
    const ClientValues values = valuesOf(offered);
    offered = own;
    putValues(values, offered);
    return true;
}
