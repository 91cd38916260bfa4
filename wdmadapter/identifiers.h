// The GUIDs by which the adapter and port class know each other's interfaces, formats, pins and nodes. The toolchain's
// headers only declare them, and a table that points to a GUID needs it to be a constant.
#pragma once

#include "platform/port_class.h"

inline constexpr GUID IID_MMEAdapter = {0x149F110E, 0x5712, 0x4E0E, {0x87, 0x05, 0xA8, 0x41, 0x05, 0xD1, 0xA6, 0xEC}};

// Port class numbers its ports, miniports and streams within one series.
constexpr GUID portClassGuid(uint32_t number) {
    return {number, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
}

inline constexpr GUID kIidMiniport = portClassGuid(0xB4C90A24);
inline constexpr GUID kIidMiniportWaveCyclic = portClassGuid(0xB4C90A27);
inline constexpr GUID kIidMiniportWaveCyclicStream = portClassGuid(0xB4C90A28);
inline constexpr GUID kIidMiniportTopology = portClassGuid(0xB4C90A31);
inline constexpr GUID kClsidPortWaveCyclic = portClassGuid(0xB4C90A2A);
inline constexpr GUID kClsidPortTopology = portClassGuid(0xB4C90A32);
inline constexpr GUID kIidDmaChannel = {0x22C6AC61, 0x851B, 0x11D0, {0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0xAC, 0xFE}};
inline constexpr GUID kIidPortEvents = {0xA80F29C4, 0x5498, 0x11D2, {0x95, 0xD9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};

// The headers' STATIC_ lists have no braces around a GUID's last eight bytes.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmissing-braces"

inline constexpr GUID kFormatTypeAudio = {STATIC_KSDATAFORMAT_TYPE_AUDIO};
inline constexpr GUID kFormatSubtypePcm = {STATIC_KSDATAFORMAT_SUBTYPE_PCM};
inline constexpr GUID kFormatSubtypeAnalog = {STATIC_KSDATAFORMAT_SUBTYPE_ANALOG};
inline constexpr GUID kFormatSpecifierWave = {STATIC_KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
inline constexpr GUID kFormatSpecifierNone = {STATIC_KSDATAFORMAT_SPECIFIER_NONE};

inline constexpr GUID kCategoryAudio = {STATIC_KSCATEGORY_AUDIO};
inline constexpr GUID kCategoryCapture = {STATIC_KSCATEGORY_CAPTURE};
inline constexpr GUID kCategoryRender = {STATIC_KSCATEGORY_RENDER};

inline constexpr GUID kNodeTypeAdc = {STATIC_KSNODETYPE_ADC};
inline constexpr GUID kNodeTypeDac = {STATIC_KSNODETYPE_DAC};
inline constexpr GUID kNodeTypeMute = {STATIC_KSNODETYPE_MUTE};
inline constexpr GUID kNodeTypeVolume = {STATIC_KSNODETYPE_VOLUME};
inline constexpr GUID kNodeTypeSpeaker = {STATIC_KSNODETYPE_SPEAKER};
inline constexpr GUID kNodeTypeLineConnector = {STATIC_KSNODETYPE_LINE_CONNECTOR};
inline constexpr GUID kNodeTypeLegacyAudioConnector = {STATIC_KSNODETYPE_LEGACY_AUDIO_CONNECTOR};

inline constexpr GUID kNameLineIn = {STATIC_KSAUDFNAME_LINE_IN};
inline constexpr GUID kNameLineMute = {STATIC_KSAUDFNAME_LINE_MUTE};
inline constexpr GUID kNameLineVolume = {STATIC_KSAUDFNAME_LINE_VOLUME};
inline constexpr GUID kNameVolumeControl = {STATIC_KSAUDFNAME_VOLUME_CONTROL};
inline constexpr GUID kNameWaveMute = {STATIC_KSAUDFNAME_WAVE_MUTE};
inline constexpr GUID kNameWaveVolume = {STATIC_KSAUDFNAME_WAVE_VOLUME};

#pragma clang diagnostic pop
