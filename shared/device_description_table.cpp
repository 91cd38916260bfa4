#include "shared/device_description_table.h"

#include "shared/device_id.h"
#include "shared/product_lists.h"
#include "shared/vendor_interfaces.h"

namespace {

// The endpoints of these do not tell the direction: setting 1 of interface 0 plays, setting 1 of interface 1 records.
constexpr DeviceId kVendorInterfaceProducts[] = {{0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8034}, {0x0644, 0x8035},
                                                 {0x0644, 0x8025}, {0x0644, 0x801E}, {0x13B2, 0x0030}, {0x15E4, 0x0070},
                                                 {0x15E4, 0x0074}, {0x15E4, 0x0078}, {0x15E4, 0x0040}, {0x1210, 0x001A},
                                                 {0x1210, 0x0018}, {0x1210, 0x0019}};

constexpr uint8_t kEndpointDirectionIn = 0x80;

// Anything smaller is a feedback endpoint, which runs against the direction of its stream.
constexpr uint16_t kSmallestStreamPacket = 4;

bool runsInDirection(DeviceId id, size_t interfaceNumber, const AltSettingSummary& setting, bool wantOutput) {
    const auto endpoints = usedEntries(setting.endpoints, setting.endpointCount);
    if (id.isOneOf(kVendorInterfaceProducts)) {
        return !endpoints.empty() && setting.bAlternateSetting == kVendorStreamSetting &&
               interfaceNumber == (wantOutput ? kVendorOutputInterface : kVendorInputInterface);
    }
    // The IN endpoint of a bulk product's output interface carries MIDI, at either speed.
    if (!wantOutput && interfaceNumber != kVendorInputInterface && isBulkProtocolProduct(id, /*highSpeed=*/true)) {
        return false;
    }
    return std::ranges::any_of(endpoints, [wantOutput](const EndpointSummary& endpoint) {
        const bool isOutput = (endpoint.bEndpointAddress & kEndpointDirectionIn) == 0;
        return endpoint.wMaxPacketSize >= kSmallestStreamPacket && isOutput == wantOutput;
    });
}

}  // namespace

bool FormatSummary::offersRate(uint32_t rate, bool listedRatesOnly) const {
    // A rate that a fix-up has struck from the list reads as 0.
    if (rate == 0) {
        return false;
    }
    if (continuous != 0) {
        return !listedRatesOnly && rate >= minRate && rate <= maxRate;
    }
    const auto listed = usedEntries(rates, rateCount);
    return std::ranges::find(listed, rate) != listed.end();
}

AltSettingMatch findAltSetting(const DeviceDescriptionTable& table, uint32_t configurationIndex, uint32_t rate,
                               uint32_t bits, uint32_t channels, bool listedRatesOnly, bool wantOutput) {
    AltSettingMatch match{.rate = rate, .bits = static_cast<uint8_t>(bits), .channels = static_cast<uint8_t>(channels)};
    const auto configurations = usedEntries(table.configurations, table.configurationCount);
    if (configurationIndex >= configurations.size() || channels == 0) {
        return match;
    }

    const DeviceId id(table.idVendor, table.idProduct);
    const ConfigurationSummary& configuration = configurations[configurationIndex];
    const auto interfaces = usedEntries(configuration.interfaces, configuration.interfaceCount);
    for (size_t number = 0; number < interfaces.size(); ++number) {
        const auto settings = usedEntries(interfaces[number].entries, interfaces[number].entryCount);
        for (size_t entry = 0; entry < settings.size(); ++entry) {
            const FormatSummary& format = settings[entry].format;
            if (format.bitResolution == bits && format.channelCount == channels &&
                format.offersRate(rate, listedRatesOnly) && runsInDirection(id, number, settings[entry], wantOutput)) {
                match.found = true;
                match.configurationIndex = static_cast<uint16_t>(configurationIndex);
                match.interfaceEntry = static_cast<uint16_t>(number);
                match.alternateEntry = static_cast<uint16_t>(entry);
                return match;
            }
        }
    }
    return match;
}
