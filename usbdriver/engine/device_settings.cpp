#include "usbdriver/engine/device_settings.h"

#include <atomic>

#include "shared/performance_modes.h"
#include "shared/versions.h"
#include "usbdriver/kernel/kernel_string.h"
#include "usbdriver/kernel/registry.h"
#include "usbdriver/kernel/wait.h"

namespace {

constexpr uint32_t kDefaultBufferSize = 256;
constexpr WCHAR kVersionValue[] = L"Version";

// Puts a registry name together from texts and numbers. It answers null, which the registry functions refuse, rather
// than a name with a piece missing.
class Name {
public:
    explicit Name(const WCHAR* start) : mIsWhole(mText.assign(start)) {}

    Name& text(const WCHAR* text) { return note(mText.append(text)); }
    Name& decimal(uint32_t value) { return note(mDigits.setDecimal(value) && mText.appendString(mDigits.counted())); }
    Name& hex(uint32_t value) { return note(mDigits.setHex(value) && mText.appendString(mDigits.counted())); }

    const WCHAR* get() const { return mIsWhole ? mText.buffer() : nullptr; }

private:
    Name& note(bool wentIn) {
        mIsWhole = mIsWhole && wentIn;
        return *this;
    }

    // Enough for a model's key, and for any number.
    FixedUnicodeString<128> mText;
    FixedUnicodeString<10> mDigits;
    bool mIsWhole;
};

class ModelKey : public Name {
public:
    ModelKey(const WCHAR* key, uint16_t vendor, uint16_t product) : Name(key) {
        text(L"\\_").hex(vendor).text(L"_").hex(product);
    }
};

// Each list of values below is written once, and run with one of these two.
struct Loader {
    template <typename Field>
    void value(const WCHAR* name, Field& field, uint32_t defaultValue = 0) const {
        field = registryGetLong(key, name, static_cast<int32_t>(defaultValue));
    }
    void flag(const WCHAR* name, uint8_t& field) const { field = registryGetLong(key, name, field) == 1 ? 1 : 0; }

    const WCHAR* key;
};

struct Saver {
    template <typename Field>
    void value(const WCHAR* name, const Field& field, uint32_t /*defaultValue*/ = 0) const {
        registrySetLong(key, name, static_cast<int32_t>(field));
    }
    void flag(const WCHAR* name, uint8_t field) const { registrySetLong(key, name, field != 0 ? 1 : 0); }

    const WCHAR* key;
};

void streamValues(const auto& store, auto& state) {
    store.value(L"Frequency", state.format.rate, kDefaultStreamFormat.rate);
    store.value(L"InChannels", state.format.inChannels, kDefaultStreamFormat.inChannels);
    store.value(L"InResolution", state.format.inResolution, kDefaultStreamFormat.inResolution);
    store.value(L"OutChannels", state.format.outChannels, kDefaultStreamFormat.outChannels);
    store.value(L"OutResolution", state.format.outResolution, kDefaultStreamFormat.outResolution);
    store.value(L"PerformanceMode", state.PerformanceMode, kDefaultPerformanceMode);
    store.value(L"BufferSize", state.BufferSize, kDefaultBufferSize);
    store.value(L"Configuration", state.format.configuration, kDefaultStreamFormat.configuration);
}

void digitalValues(const auto& store, auto& digital) {
    store.value(L"ClockSource", digital.ClockSource);
    store.value(L"USB1Mode", digital.USB1Mode);
    store.value(L"DigitalOutMode", digital.DigitalOutMode);
    store.value(L"DigitalOutSelector", digital.DigitalOutSelector);
}

void routingValues(const auto& store, auto& inputMap, auto& outputMap) {
    for (uint32_t channel = 0; channel < kMaxChannels; ++channel) {
        store.value(Name(L"ROUTING_IN_").decimal(channel).get(), inputMap.route[channel], channel);
        store.value(Name(L"ROUTING_OUT_").decimal(channel).get(), outputMap.route[channel], channel);
    }
}

// Only the values that stand for what the device holds are stored, and a value that is missing leaves the strip's own,
// which the device told at this start.
void stripValues(const auto& store, const WCHAR* bank, auto& strip, uint32_t number, uint16_t known) {
    if ((known & MixerReadings::kMute) != 0) {
        store.flag(Name(bank).decimal(number).text(L"Mute").get(), strip.Mute);
    }
    store.value(Name(bank).decimal(number).text(L"NotGang").get(), strip.NotGang);
    for (uint32_t channel = 0; channel < MixerControl::kMaxChannels; ++channel) {
        if ((known & MixerReadings::volume(channel)) != 0) {
            auto& volume = strip.volumes[channel].Volume;
            store.value(Name(bank).decimal(number).text(L"Volume").decimal(channel).get(), volume,
                        static_cast<uint16_t>(volume));
        }
    }
}

void deviceSelectorsLoadStrip(const WCHAR* key, const WCHAR* bank, MixerControl& strip, uint32_t number,
                              uint16_t /*known*/) {
    stripValues(Loader{key}, bank, strip, number, UINT16_MAX);
}

void deviceSelectorsSaveStrip(const WCHAR* key, const WCHAR* bank, const MixerControl& strip, uint32_t number,
                              uint16_t known) {
    stripValues(Saver{key}, bank, strip, number, known);
}

// Without readings every value counts as known, as for a load.
void selectorsValues(const auto& store, auto& selectors, auto storeStrip, const MixerReadings* readings = nullptr) {
    const auto bankValues = [&](const WCHAR* name, auto& bank, const MixerReadings::Bank* known) {
        for (uint32_t number = 0; number < MixerBank::kMaxStrips; ++number) {
            storeStrip(store.key, name, bank.strips[number], number, known ? known->strips[number] : UINT16_MAX);
        }
    };
    const auto selection = [&](const WCHAR* name, auto& bank, const MixerReadings::Bank* known) {
        if (known == nullptr || known->selection) {
            store.value(name, bank.selection, bank.selection);
        }
    };
    selection(L"OutSelection", selectors.outBank, readings ? &readings->out : nullptr);
    selection(L"InSelection", selectors.inBank, readings ? &readings->in : nullptr);
    store.value(L"SyncSelection", selectors.SyncSelection);
    selection(L"MonitorSelection", selectors.monitorBank, readings ? &readings->monitor : nullptr);
    store.value(L"InputMonitoringASIOControlled", selectors.InputMonitoringASIOControlled);
    store.value(L"InputMonitoringOn", selectors.InputMonitoringOn);
    bankValues(L"Out", selectors.outBank, readings ? &readings->out : nullptr);
    bankValues(L"In", selectors.inBank, readings ? &readings->in : nullptr);
    bankValues(L"Monitor", selectors.monitorBank, readings ? &readings->monitor : nullptr);
    store.value(L"RoutingAccess", selectors.RoutingAccess);
}

}  // namespace

void DigitalSettings::load(const wchar_t* key) {
    digitalValues(Loader{key}, *this);
    setClockSource(ClockSource);
}

void DigitalSettings::save(const wchar_t* key) const {
    digitalValues(Saver{key}, *this);
}

void deviceSettingsInit(StreamState& state, SelectorsRecord& selectors, const DeviceSpecific& profile,
                        ChannelMap& inputMap, ChannelMap& outputMap) {
    DbgPrint("deviceSettingsInit");
    deviceSettingsSetDefaults(state, profile, inputMap, outputMap);
    // Assigning an empty record would build one on the stack.
    RtlZeroMemory(static_cast<void*>(&selectors), sizeof(selectors));
}

void deviceSettingsSetDefaults(StreamState& state, const DeviceSpecific& profile, ChannelMap& inputMap,
                               ChannelMap& outputMap) {
    DbgPrint("deviceSettingsSetDefaults");
    state.PerformanceMode = kDefaultPerformanceMode;
    state.format = kDefaultStreamFormat;
    state.digital.init();
    inputMap.setIdentity();
    outputMap.setIdentity();
    deviceSettingsUpdate(state, profile);
}

void deviceSettingsUpdate(StreamState& state, const DeviceSpecific& profile) {
    computeStreamBuffers(state, profile);
    state.digital.sanitise(profile);
}

void deviceSettingsLoad(StreamState& state, const WCHAR* key, const DeviceSpecific& profile, ChannelMap& inputMap,
                        ChannelMap& outputMap) {
    if (!isPassiveLevel()) {
        return;
    }
    if (key != nullptr) {
        streamValues(Loader{key}, state);
        if (!state.format.isValid()) {
            state.format = kDefaultStreamFormat;
        }
        state.digital.load(key);
        routingValues(Loader{key}, inputMap, outputMap);
    }
    deviceSettingsUpdate(state, profile);
}

void deviceSettingsSave(StreamState& state, const WCHAR* key, const DeviceSpecific& profile, const ChannelMap& inputMap,
                        const ChannelMap& outputMap) {
    deviceSettingsUpdate(state, profile);
    if (key == nullptr || !isPassiveLevel()) {
        return;
    }
    streamValues(Saver{key}, state);
    state.digital.save(key);
    routingValues(Saver{key}, inputMap, outputMap);
}

void deviceSelectorsLoad(SelectorsRecord& selectors, const WCHAR* key, uint16_t vendor, uint16_t product) {
    if (!isPassiveLevel()) {
        return;
    }
    const ModelKey model(key, vendor, product);
    selectors.loaded = registryGetLong(model.get(), kVersionValue, 0) == ZK_INTERFACE_VERSION ? 1 : 0;
    if (selectors.loaded != 0) {
        selectorsValues(Loader{model.get()}, selectors, deviceSelectorsLoadStrip);
    }
}

void deviceSelectorsSave(const SelectorsRecord& selectors, const MixerReadings& readings, const WCHAR* key,
                         uint16_t vendor, uint16_t product) {
    if (!isPassiveLevel()) {
        return;
    }
    const ModelKey model(key, vendor, product);
    registrySetLong(model.get(), kVersionValue, ZK_INTERFACE_VERSION);
    selectorsValues(Saver{model.get()}, selectors, deviceSelectorsSaveStrip, &readings);
}
