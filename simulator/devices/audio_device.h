// One simulated product on one connection: the firmware that ties its parts to the bus.
//
// A test sets the parts up, before or after it plugs the device in, and looks at them afterwards. The device outlives
// any number of plugs and unplugs. It has no lock: use it only while the machine's kernel is not running another
// thread.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <optional>
#include <vector>

#include "simulator/devices/converters.h"
#include "simulator/devices/faults.h"
#include "simulator/devices/layout.h"
#include "simulator/devices/midi_jacks.h"
#include "simulator/devices/mixer.h"
#include "simulator/devices/product.h"
#include "simulator/devices/vendor_registers.h"
#include "simulator/usb/usb_device.h"

namespace sim {

struct ControlRequest {
    SetupPacket setup;
    Bytes data;  // What the host sent, or what it was answered.
    Handshake handshake = Handshake::Ack;

    bool operator==(const ControlRequest&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ControlRequest& request);

class AudioDevice : public UsbDevice {
public:
    AudioDevice(Product product, Speed speed);

    // --- The test's side ---

    const Product& product() const { return mProduct; }
    Converters& audio() { return mAudio; }
    MidiJacks& midi() { return mMidi; }
    Mixer& mixer() { return mMixer; }
    VendorRegisters& registers() { return mRegisters; }
    Faults& faults() { return mFaults; }

    // Queues a report on the interrupt endpoint of a product with buttons.
    void pressButtons(Bytes report) { mButtonReports.push_back(std::move(report)); }

    // Every control transfer so far, the standard requests included. A test may clear it.
    std::vector<ControlRequest>& controlLog() { return mControlLog; }

    const Descriptors& descriptors() const { return mDescriptors; }

    // From now on the device gives these descriptors, and agrees to any setting that the host finds in them.
    void replaceDescriptors(Descriptors descriptors);

    // The configuration's value, which counts from 1, or 0 while the device is not configured.
    uint8_t configuration() const { return mConfiguration; }
    uint8_t alternateSetting(uint8_t interfaceNumber) const;

    // --- The bus's side ---

    UsbId id() const override { return mProduct.id; }
    Speed speed() const override { return mSpeed; }
    void powerOn() override;
    void reset() override;
    bool takeReplugRequest() override;
    Handshake control(const SetupPacket& setup, Bytes& data) override;
    void beginFrame(uint32_t frame) override;
    Handshake write(uint8_t endpoint, std::span<const uint8_t> packet) override;
    void endFrame() override;
    Handshake read(uint8_t endpoint, uint32_t microframe, Bytes& packet) override;

private:
    // --- Control requests ---
    Handshake answer(const SetupPacket& setup, Bytes& data);
    Handshake answerStandard(const SetupPacket& setup, Bytes& data);
    Handshake answerClass(const SetupPacket& setup, Bytes& data);
    Handshake answerVendor(const SetupPacket& setup, Bytes& data);
    Handshake answerRate(const SetupPacket& setup, Bytes& data, size_t width, uint8_t endpoint = 0);
    Handshake clearFeature(const SetupPacket& setup);
    Handshake answerHandshake(const SetupPacket& setup, Bytes& data);
    Handshake getDescriptor(uint8_t type, uint8_t index, Bytes& data) const;
    Handshake setConfiguration(uint8_t value);
    Handshake setInterface(uint8_t number, uint8_t setting);

    // --- The selected settings ---
    void applySettings();
    void updateShape();
    bool offersRate(uint32_t rate) const;
    uint32_t sharedRate() const;
    uint32_t clockRate(EndpointRole role, const std::vector<Format>& formats) const;
    const Endpoint* selectedEndpoint(EndpointRole role) const;
    bool hasOwnClock(const Endpoint& endpoint) const;
    StreamShape::Direction direction(EndpointRole role, const std::vector<Format>& formats, uint32_t rate) const;
    Unit captureUnit() const;

    // --- Endpoints ---
    Handshake writeEndpoint(uint8_t endpoint, std::span<const uint8_t> packet);
    Handshake readEndpoint(uint8_t endpoint, uint32_t microframe, Bytes& packet);
    Handshake playPacket(std::span<const uint8_t> packet);
    Handshake playBlock(std::span<const uint8_t> block);
    Handshake capturePacket(const Endpoint& endpoint, uint32_t microframe, Bytes& packet);
    Handshake reportFeedback(Bytes& packet);
    void measureFeedback();
    Handshake captureBlock(Bytes& block);
    Handshake reportButtons(Bytes& packet);
    void followPacketSize(size_t frames);
    void noteAudioPacket();
    void followStream(bool streamed);
    PcmLayout pcmLayout(const StreamShape::Direction& direction) const;
    MidiForm midiForm(uint8_t endpoint) const;

    Product mProduct;
    Speed mSpeed;
    std::vector<Configuration> mLayout;
    Descriptors mDescriptors;
    bool mAgreesToAnySetting = false;

    Converters mAudio;
    MidiJacks mMidi;
    Mixer mMixer;
    VendorRegisters mRegisters;
    Faults mFaults;
    std::deque<Bytes> mButtonReports;
    std::vector<ControlRequest> mControlLog;

    uint8_t mConfiguration = 0;
    std::map<uint8_t, uint8_t> mAlternateSettings;
    std::map<uint8_t, Endpoint> mEndpoints;   // Those of the selected settings.
    std::map<uint8_t, bool> mClassEndpoints;  // Which of them belong to AudioStreaming settings of a class device.
    Formats mFormats;                         // Likewise.
    uint32_t mProgrammedRate = 0;             // Of the one clock that the endpoints without a control share.
    std::map<uint8_t, uint32_t> mEndpointRates;
    uint8_t mHandshakeByte = 0;
    bool mWantsReplug = false;

    uint32_t mFrame = 0;
    // Whether audio went over the bus in the last frame, and in the current one.
    bool mStreaming = false;
    bool mStreamedInFrame = false;
    // The host has named a rate since the last audio went over the bus.
    bool mRateIsNewerThanAudio = false;
    std::array<uint8_t, 3> mFeedback{};  // The maker's: the ticks of the last frames, the latest first.
    // The class's: the output clock's ticks counted over each refresh period, and the value that the last one gave.
    uint32_t mFeedbackTicks = 0;
    uint32_t mFeedbackFrames = 0;
    uint32_t mFeedbackValue = 0;
    Destaggerer mDestaggerer;
    std::vector<AudioFrame> mUnpacked;
};

}  // namespace sim
