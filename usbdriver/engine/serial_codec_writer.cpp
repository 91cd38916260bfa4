#include "usbdriver/engine/serial_codec_writer.h"

namespace {

// The codec listens while the select pin, bit 5, is low, and takes the data pin when the clock rises.
constexpr uint8_t kDataPin = 0x40;
constexpr uint8_t kClockPin = 0x80;
constexpr uint8_t kPortMask = 0x1F;

// A word is the chip's address and the write bit, five bits of register and eight of value.
constexpr uint16_t kWritePrefix = 0xA000;
constexpr uint8_t kRegisterMask = 0x1F;
constexpr uint16_t kFirstBit = 0x8000;

}  // namespace

void SerialStreamWriter::setOutput(Output output, void* context) {
    mOutput = output;
    mContext = context;
}

bool SerialStreamWriter::begin() {
    if (mCommitted >= kCapacity) {
        return false;
    }
    mPosition = mCommitted;
    return true;
}

bool SerialStreamWriter::putByte(uint8_t byte) {
    if (mPosition >= kCapacity) {
        return false;
    }
    mBytes[mPosition++] = byte;
    return true;
}

void SerialStreamWriter::commit() {
    mCommitted = mPosition;
    mPosition = kCapacity;
}

bool SerialStreamWriter::flush() {
    if (mOutput == nullptr && mBatch) {
        return begin();
    }
    const bool sent = mOutput != nullptr && mOutput(mContext, mBytes.data(), mCommitted);
    mCommitted = 0;
    mPosition = 0;
    return sent;
}

bool SerialCodecWriter::writeRegister(uint8_t reg, uint8_t value) {
    const uint16_t word = kWritePrefix | (reg & kRegisterMask) << 8 | value;
    bool fits = begin() && putPins(kIdlePins) && putPins(kClockPin | kDataPin);
    for (uint16_t bit = kFirstBit; fits && bit != 0; bit >>= 1) {
        const uint8_t data = (word & bit) != 0 ? kDataPin : 0;
        fits = putPins(data) && putPins(data | kClockPin);
    }
    if (!fits || !putPins(kIdlePins)) {
        return false;
    }
    commit();
    return true;
}

bool SerialCodecWriter::setOutputLevel(uint32_t channel, uint8_t level, bool force) {
    return setLevel(mOutputs, channel, level & kFullLevel, force);
}

bool SerialCodecWriter::setPort(uint8_t bits, bool force) {
    if ((bits & kPortMask) == mPortBits && !force) {
        return true;
    }
    mPortBits = bits & kPortMask;
    if (!begin() || !putPins(kIdlePins)) {
        return false;
    }
    commit();
    return flush();
}

bool SerialCodecWriter::setMute(Pair& pair, uint32_t channel, bool mute, bool force) {
    if (channel >= pair.size()) {
        return false;
    }
    if (pair[channel].mute == mute && !force) {
        return true;
    }
    pair[channel].mute = mute;
    return send(pair[channel]);
}

bool SerialCodecWriter::setLevel(Pair& pair, uint32_t channel, uint8_t level, bool force) {
    if (channel >= pair.size()) {
        return false;
    }
    if (pair[channel].level == level && !force) {
        return true;
    }
    pair[channel].level = level;
    return send(pair[channel]);
}

bool SerialCodecWriter::send(const Channel& channel) {
    return writeRegister(channel.reg, channel.mute ? 0 : channel.level) && flush();
}
