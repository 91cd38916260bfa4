// The device's settings and the buffer figures that follow from them.
//
// The USB driver owns the one record that counts and changes it under its dispatch lock. User mode gets copies, and the
// WDM adapter reads it through a pointer. A member initialiser is zero; the defaults of the settings are named apart.
#pragma once

#include <cstddef>
#include <cstdint>

struct DeviceSpecific;

// In each direction.
constexpr uint32_t kMaxChannels = 32;

struct StreamFormat {
    uint32_t rate = 0;
    uint32_t inChannels = 0;
    uint32_t inResolution = 0;
    uint32_t outChannels = 0;
    uint32_t outResolution = 0;
    uint32_t configuration = 0;  // Index of the USB configuration.

    // Whether rings and buffers can be laid out for it; the device may still lack it.
    constexpr bool isValid() const { return rate != 0 && inChannels <= kMaxChannels && outChannels <= kMaxChannels; }

    bool operator==(const StreamFormat&) const = default;
};

constexpr StreamFormat kDefaultStreamFormat = {
    .rate = 44100, .inChannels = 2, .inResolution = 16, .outChannels = 2, .outResolution = 16, .configuration = 0};

constexpr uint32_t kClockSourceInternal = 0;
constexpr uint32_t kClockSourceExternal = 1;

struct DigitalSettings {
    uint32_t reserved = 0;
    uint32_t measuredRate = 0;  // Of the digital input; 0 while there is no signal.
    uint32_t USB1Mode = 0;
    uint32_t DigitalOutMode = 0;  // S/PDIF channel status: 0 consumer, 1 professional.
    uint32_t DigitalOutSelector = 0;
    uint32_t ClockSource = kClockSourceInternal;

    void init();
    // An unknown source means the internal clock.
    void setClockSource(uint32_t source);
    // Turns off what is out of range or what the product cannot do.
    void sanitise(const DeviceSpecific& profile);

    // Only the USB driver has these two. The key is an absolute registry path.
    void load(const wchar_t* key);
    void save(const wchar_t* key) const;
};

// Sizes and latencies count frames.
struct StreamState {
    uint32_t PerformanceMode = 0;
    uint32_t latencySum = 0;  // How far ahead of its capture position a client writes its playback.
    uint32_t BufferSize = 0;
    uint32_t blockCount = 0;
    uint32_t inputLatency = 0;
    uint32_t outputLatency = 0;
    StreamFormat format;
    DigitalSettings digital;
};

static_assert(sizeof(StreamFormat) == 24 && offsetof(StreamFormat, inChannels) == 4 &&
              offsetof(StreamFormat, inResolution) == 8 && offsetof(StreamFormat, outChannels) == 12 &&
              offsetof(StreamFormat, outResolution) == 16 && offsetof(StreamFormat, configuration) == 20);
static_assert(sizeof(DigitalSettings) == 24 && offsetof(DigitalSettings, measuredRate) == 4 &&
              offsetof(DigitalSettings, USB1Mode) == 8 && offsetof(DigitalSettings, DigitalOutMode) == 12 &&
              offsetof(DigitalSettings, DigitalOutSelector) == 16 && offsetof(DigitalSettings, ClockSource) == 20);
static_assert(sizeof(StreamState) == 72 && offsetof(StreamState, latencySum) == 4 &&
              offsetof(StreamState, BufferSize) == 8 && offsetof(StreamState, blockCount) == 12 &&
              offsetof(StreamState, inputLatency) == 16 && offsetof(StreamState, outputLatency) == 20 &&
              offsetof(StreamState, format) == 24 && offsetof(StreamState, digital) == 48);
