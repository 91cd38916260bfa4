// What the WDM adapter and the USB driver say to each other. The adapter sends internal device control requests to the
// WDM child, with its record as the user buffer; each is complete when the call returns. The USB driver answers
// through the three callbacks of that record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "shared/stream_state.h"

struct ClientSM;
struct DeviceDescriptionTable;
struct ZkDriverSMShared;

// The control codes of the requests. Only MME_TIMED_ATTACH may be sent above PASSIVE_LEVEL.
enum MmeCommand : uint32_t {
    MME_CONNECT = 0,
    MME_DISCONNECT = 1,
    MME_ATTACH = 2,         // Become a real-time client, with the device's format.
    MME_ATTACH_FORMAT = 3,  // The same with the record's format.
    MME_SET_FORMAT = 4,     // Refused while another client streams.
    MME_TIMED_ATTACH = 5,   // Asks for an MME_CTL_REATTACH from the work thread.
};

enum MmeControlCode : uint32_t {
    MME_CTL_ATTACHED = 0,
    MME_CTL_DETACHED = 1,
    MME_CTL_RELEASE = 2,  // The device is going away, and the USB driver forgets the adapter.
    MME_CTL_CANCEL_TIMER = 3,
    MME_CTL_ARM_TIMER = 4,
    MME_CTL_REATTACH = 5,
};

// The status callback's answer to STC_STREAM_BROKEN when the adapter wants to be attached again after the recovery.
constexpr uint32_t kMmeResumeWanted = 1;

// The samples travel in blocks of this many frames.
constexpr uint32_t kMmeBlockFrames = 256;

// The margin between what the adapter writes into its playback ring and what the USB driver reads from it: the adapter
// writes this many frames ahead of the capture that it has read.
constexpr uint32_t kMmePlaybackLeadFrames = 1700;

// Each side has one. The USB driver's, the link, is what the callbacks are given.
struct MMEConnectRecord {
    // The adapter fills these in.
    void* context = nullptr;
    // Often called with the USB driver's locks held.
    void (*controlCallback)(void* context, uint32_t code, const MMEConnectRecord* link) = nullptr;
    uint32_t (*stcCallback)(void* context, uint32_t what, uint32_t value) = nullptr;
    // Called after each real-time pass that moved frames, at up to DISPATCH_LEVEL.
    void (*exchangeCallback)(void* context, const MMEConnectRecord* link) = nullptr;
    uint32_t version = 0;

    // MME_CONNECT leaves the table and the stream state null when the versions differ.
    const DeviceDescriptionTable* descriptionTable = nullptr;
    const ZkDriverSMShared* sharedMemory = nullptr;  // Only in the link.
    std::atomic<bool> attached = false;              // Each side keeps its own.
    ClientSM* playback = nullptr;                    // Only in the link.
    const StreamState* streamState = nullptr;
    uint32_t vendorId = 0;
    uint32_t productId = 0;

    // What the adapter asks for; the USB driver replaces it with what the device runs at.
    StreamFormat format;
};

static_assert(sizeof(MMEConnectRecord) == 112 && offsetof(MMEConnectRecord, controlCallback) == 8 &&
              offsetof(MMEConnectRecord, stcCallback) == 16 && offsetof(MMEConnectRecord, exchangeCallback) == 24 &&
              offsetof(MMEConnectRecord, version) == 32 && offsetof(MMEConnectRecord, descriptionTable) == 40 &&
              offsetof(MMEConnectRecord, sharedMemory) == 48 && offsetof(MMEConnectRecord, attached) == 56 &&
              offsetof(MMEConnectRecord, playback) == 64 && offsetof(MMEConnectRecord, streamState) == 72 &&
              offsetof(MMEConnectRecord, vendorId) == 80 && offsetof(MMEConnectRecord, productId) == 84 &&
              offsetof(MMEConnectRecord, format) == 88);
