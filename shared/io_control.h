// The device I/O control requests of the USB driver, and their records.
//
// The output buffer's length must be exactly that of the request's record. A request that "takes" a record reads it
// from the caller's output buffer and needs no input buffer; one that "exchanges" a record wants it as both. No request
// ever pends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "shared/stream_state.h"

// FILE_DEVICE_UNKNOWN, METHOD_BUFFERED, FILE_ANY_ACCESS.
constexpr uint32_t zkIoControlCode(uint32_t function) {
    return 0x220000 + 4 * function;
}

constexpr uint32_t ZKIOCTL_GET_VENDOR_NAME = zkIoControlCode(0);          // Answers a text, cut to fit.
constexpr uint32_t ZKIOCTL_GET_PRODUCT_NAME = zkIoControlCode(1);         // Answers a text, cut to fit.
constexpr uint32_t ZKIOCTL_VENDOR_OR_CLASS_REQUEST = zkIoControlCode(2);  // Exchanges a VENDOR_OR_CLASS_REQUEST.
constexpr uint32_t ZKIOCTL_GET_DESCRIPTION_TABLE = zkIoControlCode(3);    // Answers a DeviceDescriptionTable.
constexpr uint32_t ZKIOCTL_GENERIC_REQUEST = zkIoControlCode(4);   // Takes and answers a WyIOCTL (generic handle).
constexpr uint32_t ZKIOCTL_GET_STREAM_STATE = zkIoControlCode(5);  // Answers a StreamState.
constexpr uint32_t ZKIOCTL_CYCLE_PORT = zkIoControlCode(7);
constexpr uint32_t ZKIOCTL_SET_CHANNELS = zkIoControlCode(9);            // Takes a StreamFormat.
constexpr uint32_t ZKIOCTL_ATTACH_FILE = zkIoControlCode(12);            // Takes an AttachFileRecord (\IO handle).
constexpr uint32_t ZKIOCTL_GET_NOTIFICATION = zkIoControlCode(14);       // Answers a StcNotification and clears it.
constexpr uint32_t ZKIOCTL_GET_INTERFACE_VERSION = zkIoControlCode(19);  // Answers a uint32_t.
constexpr uint32_t ZKIOCTL_SET_SELECTORS = zkIoControlCode(25);          // Takes and answers a SelectorsRecord.
constexpr uint32_t ZKIOCTL_GET_SELECTORS = zkIoControlCode(26);          // Answers a SelectorsRecord.
constexpr uint32_t ZKIOCTL_GET_EXTRA_LATENCY = zkIoControlCode(28);      // Answers a uint32_t.
constexpr uint32_t ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE = zkIoControlCode(37);
constexpr uint32_t ZKIOCTL_GET_DEVICE_DESCRIPTOR = zkIoControlCode(38);  // Answers a UsbDeviceDescriptorRecord.
constexpr uint32_t ZKIOCTL_GET_HIGH_SPEED = zkIoControlCode(39);         // Answers a uint32_t.
constexpr uint32_t ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR = zkIoControlCode(40);
constexpr uint32_t ZKIOCTL_GET_DRIVER_VERSION = zkIoControlCode(41);   // Answers a uint32_t.
constexpr uint32_t ZKIOCTL_SET_FILE_GROUP = zkIoControlCode(44);       // Takes a uint32_t (\IO handle).
constexpr uint32_t ZKIOCTL_GET_GROUP_PEERS = zkIoControlCode(45);      // Answers a uint32_t.
constexpr uint32_t ZKIOCTL_GET_FILE_COUNT = zkIoControlCode(46);       // Answers a uint32_t.
constexpr uint32_t ZKIOCTL_READ_INTERRUPT = zkIoControlCode(47);       // Answers an InterruptByteRecord.
constexpr uint32_t ZKIOCTL_WRITE_CONTROL_BYTES = zkIoControlCode(48);  // Takes one or more bytes.
constexpr uint32_t ZKIOCTL_SET_PORT_SETTINGS = zkIoControlCode(49);    // Takes and answers an OemPortSettings.
constexpr uint32_t ZKIOCTL_GET_PORT_SETTINGS = zkIoControlCode(50);    // Answers an OemPortSettings.
constexpr uint32_t ZKIOCTL_GET_LEVELINFO = zkIoControlCode(51);        // Answers a LevelInfo.
constexpr uint32_t ZKIOCTL_PROPERTY_REQUEST = zkIoControlCode(52);     // Exchanges a DevicePropertyRequest.
constexpr uint32_t ZKIOCTL_SELECT_FILE = zkIoControlCode(53);  // Exchanges a DevicePropertyRequest (\IO handle).
constexpr uint32_t ZKIOCTL_IoInvalidateDeviceRelations = zkIoControlCode(56);
constexpr uint32_t ZKIOCTL_REGISTER_APC_BS = zkIoControlCode(57);      // Takes an ApcRegistration.
constexpr uint32_t ZKIOCTL_REGISTER_APC_Notify = zkIoControlCode(58);  // Takes an ApcRegistration.
constexpr uint32_t ZKIOCTL_LEVELINFOEX_ATTACH = zkIoControlCode(59);
constexpr uint32_t ZKIOCTL_LEVELINFOEX_DETACH = zkIoControlCode(60);
constexpr uint32_t ZKIOCTL_GET_LEVELINFOEX = zkIoControlCode(61);  // Answers a LevelInfoEx.

// Parameters: the memory type and size of ZkDriverSMShared. Result: the address of a read-only view, or 0.
constexpr uint32_t WYIOCTL_MAP_TO_USER = 1;
// Result: the handle's StcNotification, which is then cleared.
constexpr uint32_t WYIOCTL_FETCH_NOTIFICATION = 2;

struct WyIOCTL {
    void init(uint32_t code, uint32_t first, uint32_t second) {
        *this = {.request = code, .mParam1 = first, .mParam2 = second};
    }

    uint32_t mSize = sizeof(WyIOCTL);
    uint32_t request = 0;
    uint32_t mParam1 = 0;
    uint32_t mParam2 = 0;
    uint64_t result = 0;
};

// A USB setup packet. The data stage follows it and fills the rest of the buffer, whatever wLength says.
struct VENDOR_OR_CLASS_REQUEST {
    static constexpr uint8_t kDirectionMask = 0x80;
    static constexpr uint8_t kTypeMask = 0x60;
    static constexpr uint8_t kRecipientMask = 0x1F;

    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// Starts or stops streaming for a real-time client.
struct AttachFileRecord {
    uint8_t enable = 0;
    alignas(8) uint64_t address = 0;  // Of the client's ClientSM; 0 to stop.
};

// Says how to wake one of the client's threads. With no thread or no routine it ends the registration.
struct ApcRegistration {
    // What the APC routine gets as its first argument. With 0 the driver sets an event instead, which is the only way
    // to reach a 32-bit process.
    uint64_t context = 0;
    uint64_t threadHandle = 0;
    uint64_t routineOrEvent = 0;
};

// One byte from the device's interrupt pipe.
struct InterruptByteRecord {
    int32_t status = 0;  // The transfer's NTSTATUS.
    uint8_t value = 0;
    std::array<uint8_t, 3> reserved{};
};

// The largest magnitude of each channel's left-justified samples since the levels were last read.
struct LevelInfoEx {
    std::array<int32_t, kMaxChannels> input{};
    std::array<int32_t, kMaxChannels> output{};
};

// The top bytes of the same.
struct LevelInfo {
    std::array<uint8_t, kMaxChannels> input{};
    std::array<uint8_t, kMaxChannels> output{};
};

static_assert(ZKIOCTL_GET_VENDOR_NAME == 0x220000 && ZKIOCTL_GET_LEVELINFOEX == 0x2200F4);
static_assert(sizeof(WyIOCTL) == 24 && offsetof(WyIOCTL, request) == 4 && offsetof(WyIOCTL, mParam1) == 8 &&
              offsetof(WyIOCTL, mParam2) == 12 && offsetof(WyIOCTL, result) == 16);
static_assert(sizeof(VENDOR_OR_CLASS_REQUEST) == 8 && offsetof(VENDOR_OR_CLASS_REQUEST, bRequest) == 1 &&
              offsetof(VENDOR_OR_CLASS_REQUEST, wValue) == 2 && offsetof(VENDOR_OR_CLASS_REQUEST, wIndex) == 4);
static_assert(sizeof(AttachFileRecord) == 16 && offsetof(AttachFileRecord, address) == 8);
static_assert(sizeof(ApcRegistration) == 24 && offsetof(ApcRegistration, threadHandle) == 8 &&
              offsetof(ApcRegistration, routineOrEvent) == 16);
static_assert(sizeof(InterruptByteRecord) == 8 && offsetof(InterruptByteRecord, value) == 4);
static_assert(sizeof(LevelInfoEx) == 256 && offsetof(LevelInfoEx, output) == 128);
static_assert(sizeof(LevelInfo) == 64 && offsetof(LevelInfo, output) == 32);
