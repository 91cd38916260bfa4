// The vendor requests that more than one topic of the engine sends. PASSIVE_LEVEL, under the dispatch lock.
#pragma once

#include <cstdint>

#include "usbdriver/kernel/control_request.h"

// Reads or writes the one-byte register that wIndex names.
constexpr uint8_t kRegisterRequest = 0x49;
constexpr uint16_t kStatusRegister = 0;
constexpr uint16_t kCpldRegister = 1;
constexpr uint16_t kOutSelectorRegister = 2;

// The bits of the status register.
constexpr uint8_t kStatusUsb1Mode = 0x01;
constexpr uint8_t kStatusInternalClock = 0x02;
constexpr uint8_t kStatusDigitalSignal = 0x04;
constexpr uint8_t kStatusBulkAudio = 0x10;
constexpr uint8_t kStatusNarrowSamples = 0x20;

// Reaches a register of the chip that wIndex names.
constexpr uint8_t kChipRequest = 0x41;

constexpr uint8_t withBit(uint8_t byte, uint8_t bit, bool set) {
    return set ? byte | bit : byte & ~bit;
}

// Leaves the byte as it is on failure.
inline NTSTATUS readStatusByte(ZkKernelDevice& device, uint8_t& byte, int32_t retries) {
    uint8_t answer = byte;
    const NTSTATUS status = sendVendorOrClassRequest(
        device,
        {.direction = RequestDirection::In, .request = kRegisterRequest, .index = kStatusRegister, .retries = retries},
        &answer, sizeof(answer));
    if (NT_SUCCESS(status)) {
        byte = answer;
    }
    return status;
}

inline NTSTATUS writeStatusByte(ZkKernelDevice& device, uint8_t byte, int32_t retries) {
    const uint16_t signExtended = byte < 0x80 ? byte : 0xFF00 | byte;
    return sendVendorOrClassRequest(
        device, {.request = kRegisterRequest, .value = signExtended, .index = kStatusRegister, .retries = retries});
}
