// The property requests, the choice of files, and the clients' reads of the interrupt pipe.
#include <algorithm>

#include "shared/performance_modes.h"
#include "shared/versions.h"
#include "usbdriver/descriptors/usb_endpoint_record.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

template <typename T>
NTSTATUS answer(DevicePropertyRequest& request, const T& value) {
    request.set(value);
    return STATUS_SUCCESS;
}

NTSTATUS answerWord(DevicePropertyRequest& request, uint32_t value) {
    return answer(request, value);
}

NTSTATUS answerText(DevicePropertyRequest& request, const char* text) {
    size_t length = 0;
    for (; length < request.payload.size() - 1 && text[length] != '\0'; ++length) {
        request.payload[length] = text[length];
    }
    request.payload[length] = '\0';
    return STATUS_SUCCESS;
}

FixedFormat propertyOf(const StreamFormat& format) {
    return {format.rate, format.inChannels, format.inResolution, format.outChannels, format.outResolution};
}

StreamFormat formatOf(const FixedFormat& format, uint32_t configuration) {
    return {format.rate,        format.inChannels,    format.inResolution,
            format.outChannels, format.outResolution, configuration};
}

ClockStateProperty clockStateOf(const StreamState& state) {
    if (state.digital.measuredRate != 0) {
        return {ClockStateProperty::kDigitalInput, state.digital.measuredRate};
    }
    return {ClockStateProperty::kInternal, state.format.rate};
}

}  // namespace

NTSTATUS ZkDevice::handlePropertyRequest(DevicePropertyRequest& request) {
    const uint32_t value = request.get();

    switch (request.code) {
    case ZKPROP_NONE:
        return STATUS_SUCCESS;
    case ZKPROP_RECONFIGURE:
        mKernelDevice->unconfigureDevice();
        return mKernelDevice->configureDevice(false);

    case ZKPROP_GET_VENDOR_NAME:
        return answerText(request, mVendorName.data());
    case ZKPROP_GET_PRODUCT_NAME:
        return answerText(request, mProductName.data());
    case ZKPROP_GET_HIGH_SPEED:
        return answerWord(request, isHighSpeed() ? 1 : 0);
    case ZKPROP_GET_DEVICE_DESCRIPTOR:
        return answer(request, mDeviceDescriptor);
    case ZKPROP_GET_DRIVER_VERSION:
        return answerWord(request, ZK_DRIVER_VERSION);
    case ZKPROP_GET_FIRMWARE_VERSION:
        return answerWord(request, mFirmwareVersion);
    case ZKPROP_GET_FIRMWARE_ID:
        return answer(request, mFirmwareId);
    case ZKPROP_GET_CAPABILITY_BYTE:
        return value < mDeviceSpecific.mCapabilities.size() ? answerWord(request, mDeviceSpecific.mCapabilities[value])
                                                            : STATUS_INVALID_PARAMETER;

    case ZKPROP_GET_FIXED_FORMAT_COUNT:
        return answerWord(request, fixedFormats().size());
    case ZKPROP_GET_FIXED_FORMAT:
        return value < fixedFormats().size() ? answer(request, fixedFormats()[value]) : STATUS_INVALID_PARAMETER;
    case ZKPROP_GET_FORMAT:
        return answer(request, propertyOf(mStreamState.format));
    case ZKPROP_SET_FORMAT:
        return setChannels(formatOf(request.get<FixedFormat>(), mStreamState.format.configuration));

    case ZKPROP_GET_PERFORMANCE_MODE_COUNT:
        return answerWord(request, kPerformanceModeCount);
    case ZKPROP_GET_PERFORMANCE_MODE_ID:
        return value < kPerformanceModeCount ? answerWord(request, value + 1) : STATUS_INVALID_PARAMETER;
    case ZKPROP_GET_PERFORMANCE_MODE_NAME:
        return isPerformanceMode(value) ? answerText(request, performanceModeName(value)) : STATUS_INVALID_PARAMETER;
    case ZKPROP_GET_PERFORMANCE_MODE:
        return answerWord(request, mStreamState.PerformanceMode);
    case ZKPROP_SET_PERFORMANCE_MODE:
        // The client sees a refusal in the answer.
        setPerformanceMode(value);
        return saveAndAnswer(request, mStreamState.PerformanceMode);

    case ZKPROP_GET_CLOCK_SOURCE:
        return answerWord(request, getClockSource());
    case ZKPROP_SET_CLOCK_SOURCE:
        return saveAndAnswer(request, setClockSource(value));
    case ZKPROP_GET_CLOCK_STATE:
        return answer(request, clockStateOf(mStreamState));
    case ZKPROP_GET_USB1_MODE:
        return answerWord(request, getUSB1Mode());
    case ZKPROP_SET_USB1_MODE:
        return saveAndAnswer(request, setUSB1Mode(value));
    case ZKPROP_GET_DIGITAL_OUT_MODE:
        return answerWord(request, getDigitalOutMode());
    case ZKPROP_SET_DIGITAL_OUT_MODE:
        return saveAndAnswer(request, setDigitalOutMode(value));
    case ZKPROP_GET_DIGITAL_OUT_SELECTOR:
        return answerWord(request, getDigitalOutSelector());
    case ZKPROP_SET_DIGITAL_OUT_SELECTOR:
        setDigitalOutSelector(value);
        return saveAndAnswer(request, value);
    case ZKPROP_GET_CPLD_BYTE:
        return answer(request, getCPLDByte());
    case ZKPROP_SET_CPLD_BYTE:
        setCPLDByte(request.get<uint8_t>());
        return STATUS_SUCCESS;

    case ZKPROP_WM8776_GET: {
        auto access = request.get<WM8776Access>();
        const NTSTATUS status = WM8776Get(access);
        return NT_SUCCESS(status) ? answer(request, access) : status;
    }
    case ZKPROP_WM8776_SET:
        return WM8776Set(request.get<WM8776Access>());

    case ZKPROP_WRITE_INTERRUPT_PACKET:
        return writeInterruptPacket(request);

    case ZKPROP_GET_CHANNEL_ROUTE:
        return getChannelRoute(request);
    case ZKPROP_SET_CHANNEL_ROUTE:
        return setChannelRoute(request.get<ChannelRouteProperty>());

    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// A setting that is not in the registry would be lost at the next restart of the device.
NTSTATUS ZkDevice::saveAndAnswer(DevicePropertyRequest& request, uint32_t value) {
    saveUserSettings();
    return answerWord(request, value);
}

NTSTATUS ZkDevice::handlePrimaryFileRequest(const ZkDeviceFile* file, DevicePropertyRequest& request) {
    if (file == nullptr) {
        return STATUS_NO_SUCH_FILE;
    }
    const ZkDeviceFile* const choice = request.get() != 0 ? file : nullptr;

    switch (request.code) {
    case ZKPROP_NONE:
        return STATUS_SUCCESS;
    case ZKPROP_SET_FIRST_FILE:
        mFirstSlotFile = choice;
        [[fallthrough]];
    case ZKPROP_GET_FIRST_FILE:
        return answerWord(request, mFirstSlotFile == file ? 1 : 0);
    case ZKPROP_SET_PRIMARY_OUTPUT_FILE:
        mPrimaryOutputFile = choice;
        [[fallthrough]];
    case ZKPROP_GET_PRIMARY_OUTPUT_FILE:
        return answerWord(request, mPrimaryOutputFile == file ? 1 : 0);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

std::atomic<int32_t>& ZkDevice::channelRoute(const ChannelRouteProperty& route) {
    return (route.isInput != 0 ? mInputPostProcessor : mOutputMap).route[route.channel % kMaxChannels];
}

NTSTATUS ZkDevice::getChannelRoute(DevicePropertyRequest& request) {
    auto route = request.get<ChannelRouteProperty>();
    route.source = channelRoute(route);
    return answer(request, route);
}

NTSTATUS ZkDevice::setChannelRoute(const ChannelRouteProperty& route) {
    if (static_cast<uint32_t>(route.source) >= kMaxChannels) {
        return STATUS_INVALID_PARAMETER;
    }
    channelRoute(route) = route.source;
    if (route.isInput != 0) {
        DbgPrint("mInputPostProcessor from %d to %d", route.source, route.channel % kMaxChannels);
    } else {
        chooseIsocEncoder();
    }
    saveUserSettings();
    return STATUS_SUCCESS;
}

void ZkDevice::readInterruptByte(InterruptByteRecord& record, KernelDispatchLock& lock) {
    if (!mInterruptReads.isOpen()) {
        record.status = STATUS_INVALID_PARAMETER;
        return;
    }
    uint32_t length = sizeof(record.value);
    record.status = mInterruptReads.read(*mKernelDevice, lock, &record.value, length);
}

NTSTATUS ZkDevice::readInterruptPacket(DevicePropertyRequest& request, KernelDispatchLock& lock) {
    if (mbDeviceHardwareFailure || !mInterruptReads.isOpen()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    InterruptPacketProperty packet;
    packet.length = std::min<uint32_t>(mInterruptInPipe->maxPacketSize, packet.data.size());
    packet.status = mInterruptReads.read(*mKernelDevice, lock, packet.data.data(), packet.length);
    request.set(packet);
    return packet.status;
}

// No product takes interrupt packets, but clients may offer them.
NTSTATUS ZkDevice::writeInterruptPacket(DevicePropertyRequest& request) {
    return answerWord(request, STATUS_SUCCESS);
}
