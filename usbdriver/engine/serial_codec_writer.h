// Programs a codec whose serial port hangs on three pins of the MIDI port's control byte: each byte of the stream is
// one state of those pins. A writer lives on the stack for one sending, at PASSIVE_LEVEL.
#pragma once

#include <array>
#include <cstdint>

// Collects whole words and hands them to an output.
class SerialStreamWriter {
public:
    using Output = bool (*)(void* context, const uint8_t* bytes, uint32_t count);

    // In batch mode the bytes wait for an output; otherwise a flush without one loses them.
    explicit SerialStreamWriter(bool batch) : mBatch(batch) {}
    virtual ~SerialStreamWriter() = default;

    void setOutput(Output output, void* context);
    bool flush();

protected:
    // Only what lies between these two is ever sent, so a word that does not fit leaves nothing behind.
    bool begin();
    void commit();

    bool putByte(uint8_t byte);

private:
    static constexpr uint32_t kCapacity = 1024;

    std::array<uint8_t, kCapacity> mBytes{};
    uint32_t mCommitted = 0;
    uint32_t mPosition = 0;
    const bool mBatch;
    Output mOutput = nullptr;
    void* mContext = nullptr;
};

// Channel 0 is left and channel 1 right. Each setter sends nothing for an unchanged value unless it is forced, and
// answers whether it succeeded.
class SerialCodecWriter : public SerialStreamWriter {
public:
    // The control byte at rest: the three serial pins high, above the five port bits.
    static constexpr uint8_t kIdlePins = 0xE0;

    using SerialStreamWriter::SerialStreamWriter;

    bool setOutputMute(uint32_t channel, bool mute, bool force) { return setMute(mOutputs, channel, mute, force); }
    bool setInputMute(uint32_t channel, bool mute, bool force) { return setMute(mInputs, channel, mute, force); }
    bool setOutputLevel(uint32_t channel, uint8_t level, bool force);
    bool setInputLevel(uint32_t channel, uint8_t level, bool force) { return setLevel(mInputs, channel, level, force); }
    bool setPort(uint8_t bits, bool force);

    bool writeRegister(uint8_t reg, uint8_t value);

private:
    static constexpr uint8_t kFullLevel = 127;

    // The codec has no mute of its own: a muted channel is set to level 0.
    struct Channel {
        uint8_t reg = 0;
        bool mute = false;
        uint8_t level = kFullLevel;
    };
    using Pair = std::array<Channel, 2>;

    bool setMute(Pair& pair, uint32_t channel, bool mute, bool force);
    bool setLevel(Pair& pair, uint32_t channel, uint8_t level, bool force);
    bool send(const Channel& channel);
    bool putPins(uint8_t pins) { return putByte(pins | mPortBits); }

    Pair mInputs{{{.reg = 4}, {.reg = 5}}};
    Pair mOutputs{{{.reg = 6}, {.reg = 7}}};
    uint8_t mPortBits = 0;
};
