// A flat summary of a device's streaming formats, and its search. The USB driver builds it from the descriptors; the
// WDM adapter reads the driver's own copy in place, and user mode gets a snapshot. The layout is an interface between
// the three binaries. At 96 KB it belongs on no stack.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The entries of a summary that mean something: those below its count.
template <typename Entry, size_t kCapacity>
constexpr std::span<const Entry> usedEntries(const std::array<Entry, kCapacity>& entries, uint8_t count) {
    return {entries.data(), std::min<size_t>(count, kCapacity)};
}

struct FormatSummary {
    static constexpr size_t kMaxRates = 16;

    // Whether the rate is listed or, unless only listed rates count, lies within the range.
    bool offersRate(uint32_t rate, bool listedRatesOnly) const;

    uint8_t bitResolution = 0;
    uint8_t channelCount = 0;
    uint8_t continuous = 0;
    uint8_t rateCount = 0;
    uint32_t minRate = 0;
    uint32_t maxRate = 0;
    std::array<uint32_t, kMaxRates> rates{};
};

struct EndpointSummary {
    // As in the descriptor, with the transaction bits.
    uint16_t wMaxPacketSize = 0;
    uint8_t bEndpointAddress = 0;
    uint8_t reserved = 0;
};

// One format of one alternate setting; a setting with several formats has several entries.
struct AltSettingSummary {
    static constexpr size_t kMaxEndpoints = 4;

    uint8_t bAlternateSetting = 0;
    uint8_t reserved1 = 0;
    uint8_t endpointCount = 0;
    uint8_t reserved2 = 0;
    FormatSummary format;
    std::array<EndpointSummary, kMaxEndpoints> endpoints{};
};

struct InterfaceSummary {
    static constexpr size_t kMaxEntries = 16;

    uint8_t bInterfaceNumber = 0;
    uint8_t bInterfaceSubClass = 0;
    uint8_t entryCount = 0;
    uint8_t reserved = 0;
    std::array<AltSettingSummary, kMaxEntries> entries{};
};

struct ConfigurationSummary {
    static constexpr size_t kMaxInterfaces = 16;

    uint8_t iConfiguration = 0;
    uint8_t bConfigurationValue = 0;
    uint8_t interfaceCount = 0;
    uint8_t reserved = 0;

    // Indexed by bInterfaceNumber.
    std::array<InterfaceSummary, kMaxInterfaces> interfaces{};
};

struct DeviceDescriptionTable {
    static constexpr size_t kMaxConfigurations = 4;

    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint8_t configurationCount = 0;
    std::array<uint8_t, 3> reserved{};
    std::array<ConfigurationSummary, kMaxConfigurations> configurations{};
};

static_assert(sizeof(FormatSummary) == 76 && offsetof(FormatSummary, rateCount) == 3 &&
              offsetof(FormatSummary, minRate) == 4 && offsetof(FormatSummary, rates) == 12);
static_assert(sizeof(EndpointSummary) == 4 && offsetof(EndpointSummary, bEndpointAddress) == 2);
static_assert(sizeof(AltSettingSummary) == 96 && offsetof(AltSettingSummary, endpointCount) == 2 &&
              offsetof(AltSettingSummary, format) == 4 && offsetof(AltSettingSummary, endpoints) == 80);
static_assert(sizeof(InterfaceSummary) == 1540 && offsetof(InterfaceSummary, entryCount) == 2 &&
              offsetof(InterfaceSummary, entries) == 4);
static_assert(sizeof(ConfigurationSummary) == 24644 && offsetof(ConfigurationSummary, interfaceCount) == 2 &&
              offsetof(ConfigurationSummary, interfaces) == 4);
static_assert(sizeof(DeviceDescriptionTable) == 98584 && offsetof(DeviceDescriptionTable, configurationCount) == 4 &&
              offsetof(DeviceDescriptionTable, configurations) == 8);

struct AltSettingMatch {
    bool found = false;

    // Positions in the table; they mean something only when a setting was found.
    uint16_t configurationIndex = 0;
    uint16_t interfaceEntry = 0;
    uint16_t alternateEntry = 0;

    // Always what was asked for.
    uint32_t rate = 0;
    uint8_t bits = 0;
    uint8_t channels = 0;
};

// The first alternate setting of a configuration that carries the format, for playback when output is wanted and else
// for capture.
AltSettingMatch findAltSetting(const DeviceDescriptionTable& table, uint32_t configurationIndex, uint32_t rate,
                               uint32_t bits, uint32_t channels, bool listedRatesOnly, bool wantOutput);
