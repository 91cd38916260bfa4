// The class-specific descriptors that an interface can carry. Their interface record owns them.
#pragma once

#include <array>
#include <cstdint>

#include "shared/device_description_table.h"
#include "shared/device_id.h"
#include "usbdriver/descriptors/descriptor_bytes.h"
#include "usbdriver/kernel/kernel_object.h"

// A descriptor of an AudioControl interface, kept as far as it fits.
class UsbAudioControlDescriptorRecord : public KernelObject {
public:
    bool parse(ByteReader& reader);

    // The edition of the class that the interface follows, as bcdADC: 0x0100 for the first. 0 unless this is the
    // header.
    uint16_t classRelease() const;

private:
    std::array<uint8_t, 128> mBytes{};
};

// The rates that addRates knows, in the order in which it adds them.
constexpr uint32_t kRate32000 = 1 << 0;
constexpr uint32_t kRate44100 = 1 << 1;
constexpr uint32_t kRate48000 = 1 << 2;
constexpr uint32_t kRate88200 = 1 << 3;
constexpr uint32_t kRate96000 = 1 << 4;
constexpr uint32_t kRate176400 = 1 << 5;
constexpr uint32_t kRate192000 = 1 << 6;

// A descriptor of an AudioStreaming interface. Only Type I formats matter to the driver: for any other descriptor every
// accessor answers 0 or false.
class UsbAudioStreamingDescriptorRecord : public KernelObject {
public:
    bool parse(ByteReader& reader);

    bool isFormatTypeI() const;
    // The kind of samples that the setting's general descriptor names, as wFormatTag. 0 for any other descriptor.
    uint16_t formatTag() const;
    uint8_t channels() const;
    uint8_t bitResolution() const;

    // A continuous format has two bounds, any other a list of rates.
    bool isContinuous() const;
    uint32_t minRate() const;
    uint32_t maxRate() const;
    uint8_t rateCount() const;
    uint32_t rateAt(size_t index) const;

    void summarize(FormatSummary& summary, DeviceId device) const;

    // A cleared record describes no format, and a cleared rate matches no request.
    void clear() { mBytes = {}; }
    void clearRateAt(size_t index);
    void setChannels(uint8_t channels);

    // Starts a format that has no rates yet.
    void makeFormatTypeI(uint8_t channels, uint8_t bits);
    void addRate(uint32_t rate);
    void addRates(uint32_t mask);

private:
    uint8_t formatField(size_t offset) const;
    uint32_t readRate(size_t index) const;
    void writeRate(size_t offset, uint32_t rate);

    std::array<uint8_t, 256> mBytes{};
};

class UsbHidDescriptorRecord : public KernelObject {
public:
    bool parse(ByteReader& reader);

    uint16_t bcdHID = 0;
    uint8_t bCountryCode = 0;
    uint8_t bNumDescriptors = 0;

    // Of the first class descriptor.
    uint8_t bDescriptorType = 0;
    uint16_t wDescriptorLength = 0;
};
