// The clock source, the digital input and output, and the CPLD byte. A device takes none of these while it streams.
#include "usbdriver/coders/coder_table.h"
#include "usbdriver/engine/stream_pause.h"
#include "usbdriver/engine/vendor_requests.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/registry.h"

namespace {

// These have a digital clock input too, although they take none of the other vendor requests.
constexpr DeviceId kOtherDigitalClockProducts[] = {{0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0}};

constexpr DeviceId kNoStatusByteProducts[] = {{0x0644, 0x800E}, {0x0644, 0x8021}};

constexpr DeviceId kUsb1ModeProducts[] = {{0x0644, 0x800F}, {0x0644, 0x8020}, {0x0644, 0x8017}, {0x0644, 0x8030},
                                          {0x0644, 0x8025}, {0x1210, 0x0018}, {0x1210, 0x0019}, {0x0A4A, 0x5B01}};

constexpr DeviceId kChannelStatusProducts[] = {
    {0x0644, 0x800F}, {0x0644, 0x8020}, {0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8025}};

// The device chooses between two sources for its digital output.
constexpr DeviceId kOutSelectorProducts[] = {{0x0644, 0x8017}, {0x0644, 0x8030}, {0x0644, 0x8025}};
constexpr uint32_t kDeviceOutSources = 2;

// The pair-copy product's encoder chooses among four.
constexpr uint32_t kCopiedPairs = 4;

constexpr DeviceId kCpldProduct{0x0A92, 0x0111};
constexpr uint8_t kFixedCpldBits = 0xE7;
constexpr WCHAR kCpldByteValue[] = L"OkyCPLDByte";

constexpr int32_t kDigitalRetries = 2;
constexpr int32_t kClockSettlingMs = 40;

// What a receiver that has not locked yet reports.
constexpr uint32_t kUnlockedRate = 192000;
constexpr int kMeasuringTries = 20;
constexpr int32_t kMeasuringPauseMs = 10;

// The S/PDIF transmitter keeps channel-status bytes 0 to 4 in five registers.
constexpr uint16_t kTransmitterIndex = 0x0101;
constexpr uint8_t kFirstStatusRegister = 0x0D;
constexpr size_t kControlByte = 0;
constexpr size_t kRateByte = 3;
using ChannelStatus = std::array<uint8_t, 5>;

// Consumer format, copying permitted.
constexpr uint8_t kConsumerControl = 0x04;
constexpr uint8_t kConsumerRateMask = 0x0F;

struct RateCodes {
    uint32_t rate;
    uint8_t consumerRate;
    uint8_t professionalControl;
    uint8_t professionalRate;
};

constexpr RateCodes kRateCodes[] = {{32000, 3, 0xC1, 0x00},  {44100, 0, 0x41, 0x00},  {48000, 2, 0x81, 0x00},
                                    {88200, 8, 0x01, 0x50},  {96000, 10, 0x01, 0x10}, {176400, 12, 0x01, 0x58},
                                    {192000, 14, 0x01, 0x18}};

ChannelStatus withRateCodes(ChannelStatus status, uint32_t rate, bool professional) {
    if (!professional) {
        status[kControlByte] = kConsumerControl;
        status[kRateByte] &= ~kConsumerRateMask;
    }
    for (const RateCodes& codes : kRateCodes) {
        if (codes.rate == rate && professional) {
            status[kControlByte] = codes.professionalControl;
            status[kRateByte] = codes.professionalRate;
        } else if (codes.rate == rate) {
            status[kRateByte] |= codes.consumerRate;
        }
    }
    return status;
}

NTSTATUS readDigitalInputRate(ZkKernelDevice& device, uint32_t& rate) {
    constexpr uint32_t kRateSize = 3;
    constexpr ControlRequest kRequest = {.direction = RequestDirection::In,
                                         .type = RequestType::Class,
                                         .recipient = RequestRecipient::Endpoint,
                                         .request = kGetCur,
                                         .value = kSamplingFrequencyControl,
                                         .retries = kDigitalRetries};
    rate = 0;
    return sendVendorOrClassRequest(device, kRequest, &rate, kRateSize);
}

// The firmware looks at its receiver only when it is asked for the rate.
NTSTATUS pollDigitalInput(ZkKernelDevice& device) {
    uint32_t unused = 0;
    return readDigitalInputRate(device, unused);
}

}  // namespace

bool ZkDevice::hasClockStatus() const {
    return isVendorRequestProduct() || deviceId().isOneOf(kOtherDigitalClockProducts);
}

bool ZkDevice::readDigitalStatus(uint32_t* statusByte) {
    if (statusByte != nullptr) {
        *statusByte = 0;
    }
    if (deviceId().isOneOf(kNoStatusByteProducts)) {
        return true;
    }
    mStreamState.digital.sanitise(mDeviceSpecific);
    if (!hasClockStatus() || isStreaming() || mbDeviceHardwareFailure) {
        return false;
    }

    uint8_t status = 0;
    const bool wasRead = NT_SUCCESS(readStatusByte(kernelDevice(), status, kDigitalRetries));
    if (mbDeviceHardwareFailure) {
        return false;
    }
    if (wasRead && reconcileStatusByte(status)) {
        adoptStatusByte(status);
        if (statusByte != nullptr) {
            *statusByte = status;
        }
    }

    if (!NT_SUCCESS(pollDigitalInput(kernelDevice()))) {
        return false;
    }
    if (hasChannelsByRate() && mStreamState.digital.measuredRate != 0) {
        fitChannelsToMeasuredRate();
    }
    return true;
}

// At full speed the product is a stereo device at every rate.
bool ZkDevice::hasChannelsByRate() const {
    return deviceId() == PROD_QUORVEL_FENWA_q48_USB && isHighSpeed();
}

// Asks the device for the stored settings where it has others, and leaves in `status` what it made of that.
bool ZkDevice::reconcileStatusByte(uint8_t& status) {
    const DigitalSettings& digital = mStreamState.digital;
    uint8_t wanted = withBit(status, kStatusInternalClock, digital.ClockSource == kClockSourceInternal);
    if (deviceId().isOneOf(kUsb1ModeProducts)) {
        wanted = withBit(wanted, kStatusUsb1Mode, digital.USB1Mode == 1);
    }
    if (wanted == status) {
        return true;
    }

    if (NT_SUCCESS(writeStatusByte(kernelDevice(), wanted, kDigitalRetries))) {
        sleepMs(kClockSettlingMs);
    }
    if (NT_SUCCESS(pollDigitalInput(kernelDevice()))) {
        readStatusByte(kernelDevice(), status, kDigitalRetries);
    }
    return NT_SUCCESS(pollDigitalInput(kernelDevice()));
}

void ZkDevice::adoptStatusByte(uint8_t status) {
    DigitalSettings& digital = mStreamState.digital;
    digital.setClockSource((status & kStatusInternalClock) != 0 ? kClockSourceInternal : kClockSourceExternal);
    if (deviceId().isOneOf(kUsb1ModeProducts)) {
        digital.USB1Mode = status & kStatusUsb1Mode;
    }
    digital.sanitise(mDeviceSpecific);

    if (hasNoDigitalInput()) {
        digital.measuredRate = 0;
    } else if ((status & kStatusDigitalSignal) != 0) {
        digital.measuredRate = measureDigitalInput();
        // The signal may have gone in the meantime, and no stream can run at a rate of 0. The channels go with the
        // rate at once: a device that stops answering before the end would leave a format that has no coder.
        if (digital.measuredRate != 0) {
            mStreamState.format.rate = digital.measuredRate;
            if (hasChannelsByRate()) {
                fitChannelsToMeasuredRate();
            }
        }
    }
}

// A signal whose rate cannot be told is taken to run at the stream's.
uint32_t ZkDevice::measureDigitalInput() {
    for (int attempt = 1; attempt <= kMeasuringTries; ++attempt) {
        uint32_t rate = 0;
        if (!NT_SUCCESS(readDigitalInputRate(kernelDevice(), rate))) {
            break;
        }
        if (rate != kUnlockedRate || mDeviceSpecific.mbDigitalIn192k) {
            return rate;
        }
        DbgPrint("failed to measure digital input samplerate");
        if (attempt < kMeasuringTries) {
            DbgPrint("will retry...");
            sleepMs(kMeasuringPauseMs);
        }
    }
    return mStreamState.format.rate;
}

void ZkDevice::fitChannelsToMeasuredRate() {
    StreamFormat& format = mStreamState.format;
    const uint32_t rate = mStreamState.digital.measuredRate;
    DbgPrint("***** FENWA dlf:%d freq:%d in:%d out:%d ", rate, format.rate, format.inChannels, format.outChannels);

    format.rate = rate;
    format.inChannels = rate <= 48000 ? 32 : rate <= 96000 ? 16 : 8;
    format.outChannels = format.inChannels;
}

// The signal may have come or changed since the device was configured, and the stream must then go on at its rate. The
// digital output and system sound are told of that rate, as they are after a configuration.
void ZkDevice::updateClock() {
    const StreamPause pause(*this);
    const uint32_t oldRate = mStreamState.format.rate;
    readDigitalStatus();
    if (mStreamState.format.rate != oldRate) {
        changeSampleRate(mStreamState.format.rate);
        writeDigitalOutStatus();
        applySettings();
    }
    setupInputPostProcessing();
}

uint32_t ZkDevice::setClockSource(uint32_t source) {
    if (source != getClockSource()) {
        mStreamState.digital.setClockSource(source);
        mStreamState.digital.sanitise(mDeviceSpecific);
        if (isVendorRequestProduct()) {
            updateClock();
        }
    }
    return getClockSource();
}

uint32_t ZkDevice::setUSB1Mode(uint32_t mode) {
    if (mode != getUSB1Mode()) {
        mStreamState.digital.USB1Mode = mode;
        mStreamState.digital.sanitise(mDeviceSpecific);
        if (isVendorRequestProduct() && !isHighSpeed()) {
            updateClock();
        }
    }
    return getUSB1Mode();
}

uint32_t ZkDevice::setDigitalOutMode(uint32_t mode) {
    if (mode != getDigitalOutMode()) {
        mStreamState.digital.DigitalOutMode = mode;
        mStreamState.digital.sanitise(mDeviceSpecific);
        if (isVendorRequestProduct()) {
            const StreamPause pause(*this);
            writeDigitalOutStatus();
        }
    }
    return getDigitalOutMode();
}

void ZkDevice::setDigitalOutSelector(uint32_t selector) {
    if (selector == getDigitalOutSelector()) {
        return;
    }
    if (deviceId() == kPairCopyProduct && selector < kCopiedPairs) {
        mStreamState.digital.DigitalOutSelector = selector;
        chooseDMAEncoder(this);
    } else if (deviceId().isOneOf(kOutSelectorProducts) && selector < kDeviceOutSources) {
        mStreamState.digital.DigitalOutSelector = selector;
        mStreamState.digital.sanitise(mDeviceSpecific);
        const StreamPause pause(*this);
        sendDigitalOutSelector();
    }
}

void ZkDevice::sendDigitalOutSelector() {
    if (isStreaming() || !deviceId().isOneOf(kOutSelectorProducts)) {
        return;
    }
    sendVendorOrClassRequest(kernelDevice(), {.request = kRegisterRequest,
                                              .value = static_cast<uint16_t>(getDigitalOutSelector()),
                                              .index = kOutSelectorRegister,
                                              .retries = kDigitalRetries});
}

NTSTATUS ZkDevice::writeDigitalOutStatus() {
    if (isStreaming() || !deviceId().isOneOf(kChannelStatusProducts)) {
        return STATUS_SUCCESS;
    }
    ControlRequest request = {.direction = RequestDirection::In,
                              .request = kChipRequest,
                              .value = kFirstStatusRegister << 8,
                              .index = kTransmitterIndex,
                              .retries = kDigitalRetries};
    ChannelStatus current{};
    NTSTATUS status = sendVendorOrClassRequest(kernelDevice(), request, current.data(), current.size());
    if (!NT_SUCCESS(status)) {
        return status;
    }

    const ChannelStatus wanted = withRateCodes(current, mStreamState.format.rate, getDigitalOutMode() == 1);
    request.direction = RequestDirection::Out;
    for (const size_t byte : {kControlByte, kRateByte}) {
        if (wanted[byte] != current[byte]) {
            request.value = (kFirstStatusRegister + byte) << 8 | wanted[byte];
            status = sendVendorOrClassRequest(kernelDevice(), request);
        }
    }
    return status;
}

void ZkDevice::setCPLDByte(uint8_t byte) {
    if (deviceId() == kCpldProduct && (byte | kFixedCpldBits) != mCpldByte) {
        mCpldByte = byte;
        resendCPLDByte();
    }
}

void ZkDevice::resendCPLDByte() {
    // Other products leave the byte alone: it is stored once for all devices.
    if (deviceId() != kCpldProduct) {
        return;
    }
    mCpldByte |= kFixedCpldBits;
    sendVendorOrClassRequest(
        kernelDevice(),
        {.request = kRegisterRequest, .value = mCpldByte, .index = kCpldRegister, .suspendStreaming = true});
}

uint8_t ZkDevice::loadCPLDByte() {
    return static_cast<uint8_t>(registryGetLong(gRegistryPath, kCpldByteValue, 0));
}

// Every other device read the byte at its start too, and would put back what it read over the user's later choice.
void ZkDevice::saveCPLDByte() const {
    if (deviceId() == kCpldProduct) {
        registrySetLong(gRegistryPath, kCpldByteValue, mCpldByte);
    }
}
