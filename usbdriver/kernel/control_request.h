// Class and vendor requests on the device's control pipe. PASSIVE_LEVEL, on the caller's thread, which holds the
// dispatch lock.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

class ZkKernelDevice;

// The three fields of bmRequestType, each at its place in the byte.
enum class RequestDirection : uint8_t { Out = 0x00, In = 0x80 };
enum class RequestType : uint8_t { Standard = 0x00, Class = 0x20, Vendor = 0x40 };
enum class RequestRecipient : uint8_t { Device = 0, Interface = 1, Endpoint = 2, Other = 3 };

// The requests of the USB Audio class.
inline constexpr uint8_t kSetCur = 0x01;
inline constexpr uint8_t kGetCur = 0x81;
inline constexpr uint8_t kGetMin = 0x82;
inline constexpr uint8_t kGetMax = 0x83;

// The wValue by which those requests name the sampling frequency.
inline constexpr uint16_t kSamplingFrequencyControl = 0x0100;

// The vendor request that makes the device leave the bus and come back.
inline constexpr uint8_t kReplugRequest = 'r';

struct ControlRequest {
    static constexpr int32_t kMostRetries = 5;

    RequestDirection direction = RequestDirection::Out;
    RequestType type = RequestType::Vendor;
    RequestRecipient recipient = RequestRecipient::Device;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    // A vendor-request product pauses its stream around the transfer.
    bool suspendStreaming = false;
    // Further attempts after the first, kept between 1 and kMostRetries.
    int32_t retries = kMostRetries;
    // Send even after a hardware failure.
    bool force = false;
};

// The USB stack cancels a request that the device has not answered in time. Asking again would only wait as long again,
// and a device that has stopped answering would then hold its caller, and the dispatch lock, for as many times over.
inline bool hasTimedOut(NTSTATUS status) {
    return status == STATUS_CANCELLED;
}

// Sends the request with a data stage of at most `length` bytes, in memory that stays resident (pool or the caller's
// stack). `transferred` receives the bytes moved, 0 on failure. A stall is the firmware's way to say that it does not
// know a request: that fails at once and has no further effect; so does a time-out. Any other failure is retried, and
// on a vendor-request product becomes a hardware failure when it lasts.
NTSTATUS sendVendorOrClassRequest(ZkKernelDevice& device, const ControlRequest& request, void* data = nullptr,
                                  uint32_t length = 0, uint32_t* transferred = nullptr);
