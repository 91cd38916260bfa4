// What a client inside the host's process can ask of the driver object through `future`, beyond the published
// selectors.
#pragma once

#include <cstddef>
#include <cstdint>

#include "asio/driver/zk_device_proxy.h"
#include "platform/asio.h"

// Takes a StreamFormat.
constexpr int32_t kPrivateFormatSelector = 4001;
// Takes a ZkAsioPrivateRequest.
constexpr int32_t kPrivateRequestSelector = 4097;

// Called in place of the host's bufferSwitch.
using AlternateBufferSwitch = void (*)(void* context, int32_t half, ASIOBool directProcess);

enum class PrivateRequestType : uint32_t {
    CountDevices = 1,
    DescribeDevice,  // The argument is its index.
    DescribeCurrentDevice,
    SelectDevice,  // The argument is its instance number.
    SetBufferSwitch,
    ReadInterruptByte,
    CountPerformanceModes,
    GetBufferSizeOfMode,
    SetPerformanceMode,
    GetLatencySum,
    SetLatencySum,
};

struct ZkAsioPrivateRequest {
    uint32_t size = sizeof(ZkAsioPrivateRequest);
    PrivateRequestType type{};
    uint32_t argument = 0;
    AlternateBufferSwitch bufferSwitch = nullptr;
    void* context = nullptr;
    int32_t result = 0;
    ZkAsioDeviceRecord device;
    uint8_t interruptByte = 0;
};

static_assert(sizeof(ZkAsioPrivateRequest) == 304 && offsetof(ZkAsioPrivateRequest, argument) == 8 &&
              offsetof(ZkAsioPrivateRequest, bufferSwitch) == 16 && offsetof(ZkAsioPrivateRequest, context) == 24 &&
              offsetof(ZkAsioPrivateRequest, result) == 32 && offsetof(ZkAsioPrivateRequest, device) == 36 &&
              offsetof(ZkAsioPrivateRequest, interruptByte) == 300);
