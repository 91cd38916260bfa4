// The defaults of the device's settings, and their life in the registry. For PASSIVE_LEVEL, under the dispatch lock:
// above that level nothing is read or written. A key is an absolute path.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "shared/device_specific.h"
#include "shared/selectors_record.h"
#include "shared/stream_state.h"
#include "usbdriver/descriptors/mixer_readings.h"
#include "usbdriver/engine/channel_map.h"

// The defaults, and an empty mixer record.
void deviceSettingsInit(StreamState& state, SelectorsRecord& selectors, const DeviceSpecific& profile,
                        ChannelMap& inputMap, ChannelMap& outputMap);
void deviceSettingsSetDefaults(StreamState& state, const DeviceSpecific& profile, ChannelMap& inputMap,
                               ChannelMap& outputMap);

// Brings what follows from the settings up to date.
void deviceSettingsUpdate(StreamState& state, const DeviceSpecific& profile);

// A missing value takes its default, and so does the whole of a stored format that no stream could have.
void deviceSettingsLoad(StreamState& state, const WCHAR* key, const DeviceSpecific& profile, ChannelMap& inputMap,
                        ChannelMap& outputMap);
void deviceSettingsSave(StreamState& state, const WCHAR* key, const DeviceSpecific& profile, const ChannelMap& inputMap,
                        const ChannelMap& outputMap);

// The mixer's values have a subkey for each model. Those of another interface version are ignored as a whole. A mute or
// a volume that the device never told is not stored, and one that is not stored keeps the record's value.
void deviceSelectorsLoad(SelectorsRecord& selectors, const WCHAR* key, uint16_t vendor, uint16_t product);
void deviceSelectorsSave(const SelectorsRecord& selectors, const MixerReadings& readings, const WCHAR* key,
                         uint16_t vendor, uint16_t product);
