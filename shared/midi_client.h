// The MIDI child's private interface, through which a driver outside the package works the vendor MIDI port.
//
// The client fills in the first half of a MidiClientRecord and sends it as the buffer of the internal device control
// request kMidiClientConnect. From then on it calls the service function and is called back, until it gives the device
// up with MIDI_SVC_RELEASE. The device's removal waits for that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint32_t kMidiClientConnect = 1;

enum MidiNotifyCode : uint32_t {
    MIDI_NOTIFY_REMOVED = 1,
    MIDI_NOTIFY_CONFIGURED = 2,
    MIDI_NOTIFY_UNCONFIGURED = 3,
};

// The first three answer 1, and the writes the number of bytes queued. All answer 0 when no client is connected.
enum MidiServiceCode : uint32_t {
    MIDI_SVC_ANNOUNCE = 1,  // With the client's context as data: asks for a MIDI_NOTIFY_CONFIGURED.
    MIDI_SVC_RELEASE = 2,   // Not from within a MIDI-in callback.
    // The value is endpoint address << 16 | interface number << 8 | alternate setting, the data a MidiPipeInfo.
    MIDI_SVC_PIPE_INFO = 3,
    MIDI_SVC_WRITE_PORT1 = 4,  // The data are the bytes and the value is their number. Up to DISPATCH_LEVEL.
    MIDI_SVC_WRITE_PORT2 = 5,
};

struct MidiPipeInfo {
    uint16_t packetSize = 0;  // 0 when there is no such endpoint.
    uint8_t endpointAddress = 0;
    uint8_t reserved0 = 0;
    uint32_t reserved1 = 0;
    void* pipeHandle = nullptr;
    uint32_t maxTransferSize = 0;
    uint32_t attributes = 0;
};

struct MidiClientRecord {
    using PacketCallback = void (*)(void* context, const uint8_t* packet);

    // The client fills these in. The request may carry a copy, so the record says where it really is.
    MidiClientRecord* self = nullptr;
    void* context = nullptr;
    void (*notify)(void* context, uint32_t code, uint32_t value) = nullptr;
    uint32_t version = 0;
    // The product and its rate decide which one of these four gets the input. They run at DISPATCH_LEVEL.
    std::array<PacketCallback, 3> packetIn{};
    void (*bytesIn)(void* context, const uint8_t* bytes, uint32_t count) = nullptr;

    // The USB driver fills these in.
    void* kernelDevice = nullptr;
    void* lowerDeviceObject = nullptr;
    uint32_t (*service)(void* kernelDevice, uint32_t code, uint32_t value, void* data) = nullptr;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint32_t interfaceNumber = 0;
    uint32_t alternateSetting = 0;
    uint32_t inEndpoint = 0;
    uint32_t outEndpoint = 0;
};

static_assert(sizeof(MidiPipeInfo) == 24 && offsetof(MidiPipeInfo, endpointAddress) == 2 &&
              offsetof(MidiPipeInfo, pipeHandle) == 8 && offsetof(MidiPipeInfo, maxTransferSize) == 16 &&
              offsetof(MidiPipeInfo, attributes) == 20);
static_assert(sizeof(MidiClientRecord) == 112 && offsetof(MidiClientRecord, context) == 8 &&
              offsetof(MidiClientRecord, notify) == 16 && offsetof(MidiClientRecord, version) == 24 &&
              offsetof(MidiClientRecord, packetIn) == 32 && offsetof(MidiClientRecord, bytesIn) == 56 &&
              offsetof(MidiClientRecord, kernelDevice) == 64 && offsetof(MidiClientRecord, service) == 80 &&
              offsetof(MidiClientRecord, vendorId) == 88 && offsetof(MidiClientRecord, interfaceNumber) == 92 &&
              offsetof(MidiClientRecord, inEndpoint) == 100 && offsetof(MidiClientRecord, outEndpoint) == 104);
