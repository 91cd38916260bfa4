// What the device must be told before it streams: its rate, and the few requests that single products need.

#include <algorithm>

#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/control_request.h"
#include "usbdriver/kernel/registry.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// These forget their rate when a stream ends.
constexpr DeviceId kRateAtEveryStartProducts[] = {
    {0x0A4A, 0x6A02}, {0x0A4A, 0xF1A0}, {0x1502, 0x2AAE}, {0xCCE8, 0xAA00}, {0x0D8C, 0x000E}};

// On most devices the input's rate is the output's too. These clock the two directions apart.
constexpr uint16_t kSeparateOutputRateVendor = 0x08BB;
constexpr DeviceId kSeparateOutputRateProducts[] = {
    {0x0499, 0x1004}, {0x0499, 0x100A}, {0x0499, 0x100B}, {0x0582, 0x0019}, {0x0A92, 0x0081}, {0x0A92, 0x0021},
    {0x0A92, 0x0031}, {0x0A92, 0x0051}, {0x0A92, 0x0071}, {0x0A4E, 0x4040}, {0x133E, 0x6000}, {0x133E, 0x0815},
    {0x133E, 0x0816}, {0x041E, 0x3040}, {0x1654, 0x0104}, {0x1235, 0x0001}, {0x1235, 0x0002}, {0x0451, 0x3200},
    {0x0D8C, 0x000C}, {0x0D8C, 0x000E}, {0xCCE8, 0xAA00}, {0x145F, 0x0090}, {0x1502, 0x2AAE}, {0x0A4A, 0x6A02},
    {0x0A4A, 0xF1A0}, {0x200C, 0x1008}, {0x200C, 0x1007}, {0x200C, 0x1013}, {0x0926, 0x0202}, {0x200C, 0x1018}};

constexpr DeviceId kAnnouncedProduct{0x200C, 0x1018};

// Its mixer record chooses the clock. Both of its selectors have the digital input in second place.
constexpr DeviceId kSyncSelectionProduct{0x0DBA, 0x1000};
constexpr uint8_t kDigitalInputSelected = 2;

constexpr DeviceId kStoredLevelProducts[] = {{0x0D8C, 0x000E}, {0xCCE8, 0xAA00}};

// Their panels read the level meters without subscribing. No client gives back this many subscriptions.
constexpr DeviceId kAlwaysMeteredProducts[] = {{0x1346, 0x100A}, {0x0A92, 0x0111}};
constexpr int32_t kPermanentSubscriptions = 1000;

constexpr DeviceId kSlowClockProducts[] = {{0x0A4E, 0x4040}, {0x0A4E, 0x2040}};
constexpr int32_t kClockSettlingMs = 300;

// It is told by a vendor request whether its streaming interfaces are in use.
constexpr DeviceId kInterfaceSwitchProduct{0x0CCD, 0x0014};
constexpr ControlRequest kInterfaceSwitchRequest{.recipient = RequestRecipient::Interface, .request = 1, .index = 6};
constexpr uint8_t kBothInterfacesOn = 3;

// It has to be told whether it plays to eight channels.
constexpr DeviceId kSurroundProduct{0x041E, 0x3020};
constexpr uint32_t kSurroundChannels = 8;

// One control of an audio unit.
struct UnitControl {
    uint16_t selectorAndChannel;
    uint16_t unitAndInterface;
    uint32_t bytes;
};

constexpr UnitControl kOutputVolumeLeft{0x0201, 0x0900, 2};
constexpr UnitControl kOutputVolumeRight{0x0202, 0x0900, 2};
constexpr UnitControl kOutputMute{0x0100, 0x0900, 1};
constexpr UnitControl kInputVolume{0x0200, 0x0A00, 2};
constexpr UnitControl kInputMute{0x0100, 0x0A00, 1};
constexpr UnitControl kInputBoost{0x0700, 0x0A00, 1};
constexpr UnitControl kMonitorVolume{0x0200, 0x0D00, 2};
constexpr UnitControl kMonitorMute{0x0100, 0x0D00, 1};
constexpr UnitControl kAllVolumes{0x02FF, 0x0200, 4};
constexpr UnitControl kInputSelector{0x0000, 0x0500, 1};
constexpr UnitControl kSurroundMute{0x0100, 0x1200, 1};
constexpr UnitControl kSurroundSelector{0x0000, 0x1F00, 1};

// Controls that are set to 0 before every stream: full volume, no loudness.
struct NeutralControl {
    DeviceId id;
    UnitControl control;
};

constexpr uint16_t kNeutralVolumeVendor = 0x0746;
constexpr NeutralControl kNeutralControls[] = {
    {{0x1502, 0x2AAE}, {0x0A00, 0x0900, 1}},
    {{0x0010, 0x1101}, kAllVolumes},
    {{0x0582, 0x000F}, {0x0201, 0x0900, 4}},
    {{0x0582, 0x000F}, {0x0202, 0x0900, 4}},
};

void setControl(ZkKernelDevice& device, const UnitControl& control, uint32_t value) {
    const ControlRequest request{.type = RequestType::Class,
                                 .recipient = RequestRecipient::Interface,
                                 .request = kSetCur,
                                 .value = control.selectorAndChannel,
                                 .index = control.unitAndInterface};
    sendVendorOrClassRequest(device, request, &value, control.bytes);
}

void neutraliseControls(ZkKernelDevice& device, DeviceId id) {
    if (id.idVendor == kNeutralVolumeVendor) {
        setControl(device, kAllVolumes, 0);
    }
    for (const NeutralControl& row : kNeutralControls) {
        if (row.id == id) {
            setControl(device, row.control, 0);
        }
    }
}

// A level that only the registry can set, as the 16 bits that go to the device.
struct StoredLevel {
    const WCHAR* name;
    uint16_t preset;
    uint16_t lowest;
    uint16_t highest;

    uint32_t read() const {
        return std::clamp(static_cast<uint16_t>(registryGetLong(kParametersKey, name, preset)), lowest, highest);
    }
};

constexpr StoredLevel kStoredBoost{L"ADC_BOOST", 0, 0, 0xFFFF};
constexpr StoredLevel kStoredLeft{L"VOLUME_OUT_L", 0xFFC0, 0xE3A0, 0xFFF0};
constexpr StoredLevel kStoredRight{L"VOLUME_OUT_R", 0xFFC0, 0xE3A0, 0xFFF0};
constexpr StoredLevel kStoredMonitor{L"VOLUME_MONITOR", 0x2280, 0, 0x2FD0};
constexpr StoredLevel kStoredInput{L"VOLUME_ADC", 0, 0, 0x17D0};

void applyStoredLevels(ZkKernelDevice& device) {
    DbgPrint("Tuvelo Settings\n");
    const uint32_t boost = kStoredBoost.read();
    const uint32_t left = kStoredLeft.read();
    const uint32_t right = kStoredRight.read();
    const uint32_t monitor = kStoredMonitor.read();
    const uint32_t input = kStoredInput.read();
    DbgPrint("ADC_BOOST:%X VOLUME_OUT_L:0x%X VOLUME_OUT_R:0x%X VOLUME_ADC:0x%X VOLUME_MONITOR:0x%X\n", boost, left,
             right, input, monitor);

    setControl(device, kOutputVolumeLeft, left);
    setControl(device, kOutputVolumeRight, right);
    setControl(device, kOutputMute, 0);
    setControl(device, kInputVolume, input);
    setControl(device, kInputMute, 0);
    setControl(device, kInputBoost, boost);
    setControl(device, kMonitorVolume, monitor);
    setControl(device, kMonitorMute, 0);
}

}  // namespace

NTSTATUS ZkDevice::startAudio() {
    if (mbDeviceHardwareFailure) {
        return hardwareFailureStatus();
    }
    if (m_bStreamingStarted || StreamingSuspended) {
        return STATUS_SUCCESS;
    }
    const DeviceId id = deviceId();

    applySyncSelection();
    if (id == kAnnouncedProduct) {
        DbgPrint("*** VENDOR_TOLVIC,PROD_TOLVIC_MARQUEN_QBAY44\n");
    }
    // The clients would stream at another rate than the device's, and nothing would tell them so.
    if ((!mRatesProgrammed || id.isOneOf(kRateAtEveryStartProducts)) && !programRates()) {
        return STATUS_IO_DEVICE_ERROR;
    }
    if (id.isOneOf(kStoredLevelProducts)) {
        applyStoredLevels(*mKernelDevice);
    }
    neutraliseControls(*mKernelDevice, id);
    if (id.isOneOf(kAlwaysMeteredProducts)) {
        mLevelMeters.mLevelInfoExCount = kPermanentSubscriptions;
    }
    if (id.isOneOf(kSlowClockProducts)) {
        sleepMs(kClockSettlingMs);
    }
    writeDigitalOutStatus();
    // A client that is told of success waits for its periods, and a failed device refuses every request of a stream.
    if (!startStream()) {
        return STATUS_DEVICE_NOT_READY;
    }
    return mbDeviceHardwareFailure ? hardwareFailureStatus() : STATUS_SUCCESS;
}

// A direction that has not taken the rate ends it: the next would wait as long for a device that keeps silent.
bool ZkDevice::programRates() {
    const StreamFormat& format = mStreamState.format;
    const DeviceId id = deviceId();
    mRatesProgrammed = true;
    mRateRefused = false;
    setIsocPacketSizes(format.rate);
    announceRate(format.rate);

    bool taken = true;
    if (id == kSyncSelectionProduct) {
        applySyncSelection();
    } else {
        DbgPrint("*** SETFREQ IN :%d\n", format.rate);
        taken = sendInputRate(format.rate);
    }

    const bool inputClocksOutput = m_pcInPipeIsoc != nullptr && format.inChannels != 0 &&
                                   !hasRateControlsByEndpoint() && !clocksDirectionsApart(id);
    if (taken && !inputClocksOutput) {
        DbgPrint("*** SETFREQ OUT :%d\n", format.rate);
        taken = sendOutputRate(format.rate);
    }
    if (!taken) {
        DbgPrint("The device has not taken %d Hz\n", format.rate);
        mRatesProgrammed = false;
        mRateRefused = true;
    }
    return taken;
}

bool ZkDevice::clocksDirectionsApart(DeviceId id) {
    return id.idVendor == kSeparateOutputRateVendor || id.isOneOf(kSeparateOutputRateProducts);
}

// A class device may keep a rate for each endpoint that declares the control, and stalls the request at one that
// declares none. The products that the lists know, those with a clock unit, and bulk pipes, which have no class
// descriptor to tell, keep to their own ways.
bool ZkDevice::hasRateControlsByEndpoint() const {
    const UsbEndpointRecord* pipe = m_pcInPipeIsoc != nullptr ? m_pcInPipeIsoc : m_pcOutPipe;
    const DeviceId id = deviceId();
    return pipe != nullptr && pipe->followsClassRules() && mBulkInPipe == nullptr && mBulkOutPipe == nullptr &&
           mDeviceSpecific.mClockSourceId == 0 && id != kSyncSelectionProduct && !clocksDirectionsApart(id);
}

bool ZkDevice::sendInputRate(uint32_t rate) {
    if (!hasRateControlsByEndpoint() || (m_pcInPipeIsoc != nullptr && m_pcInPipeIsoc->hasSamplingFrequencyControl())) {
        return sendRate(m_pcInPipeIsoc, mBulkInPipe, rate);
    }
    return true;
}

bool ZkDevice::sendOutputRate(uint32_t rate) {
    if (!hasRateControlsByEndpoint() || (m_pcOutPipe != nullptr && m_pcOutPipe->hasSamplingFrequencyControl())) {
        return sendRate(m_pcOutPipe, mBulkOutPipe, rate);
    }
    return true;
}

// Firmware with one rate may not know the request, and refuses the question too: its stream starts all the same. A
// device that can tell its rate does know it, and would play at the wrong pitch if it were not asked again. One that
// keeps silent may run at any rate, so the rate counts as not taken.
bool ZkDevice::sendRate(const UsbEndpointRecord* isocPipe, const UsbEndpointRecord* bulkPipe, uint32_t rate) {
    if (mKernelDevice->setSamplingFrequency(isocPipe, bulkPipe, rate, mDeviceSpecific)) {
        return true;
    }
    uint32_t actualRate = 0;
    const NTSTATUS status = mKernelDevice->readSamplingFrequency(isocPipe, bulkPipe, mDeviceSpecific, actualRate);
    if (hasTimedOut(status)) {
        return false;
    }
    if (actualRate != 0 && actualRate != rate) {
        return mKernelDevice->setSamplingFrequency(isocPipe, bulkPipe, rate, mDeviceSpecific);
    }
    return true;
}

void ZkDevice::applySyncSelection() {
    if (deviceId() != kSyncSelectionProduct) {
        return;
    }
    if (mSelectors.inBank.selection == kDigitalInputSelected) {
        setControl(*mKernelDevice, kInputSelector, kDigitalInputSelected);
    }

    // A rate of 0 makes the device follow its digital input, but only after it has been given a real one.
    const uint32_t rate = mStreamState.format.rate;
    const uint32_t clock = mSelectors.SyncSelection == kDigitalInputSelected ? 0 : rate;
    sendInputRate(rate);
    sendInputRate(clock);
    sendOutputRate(rate);
    sendOutputRate(clock);
}

void ZkDevice::switchStreamingInterfaces(bool on) {
    mKernelDevice->selectAlternateSetting(on, mInputInterface, m_pcInPipeIsoc);
    mKernelDevice->selectAlternateSetting(on, mOutputInterface, m_pcOutPipe);
    if (deviceId() == kInterfaceSwitchProduct) {
        uint8_t state = on ? kBothInterfacesOn : 0;
        sendVendorOrClassRequest(*mKernelDevice, kInterfaceSwitchRequest, &state, sizeof state);
    }
}

void ZkDevice::sendConfigurationRequests() {
    if (deviceId() == kSurroundProduct && mControlInterface != nullptr) {
        setControl(*mKernelDevice, kSurroundMute, 0);
    }
}

void ZkDevice::startMidiPort() {
    if (deviceId() == kSurroundProduct && mControlInterface != nullptr) {
        setControl(*mKernelDevice, kSurroundSelector, mStreamState.format.outChannels == kSurroundChannels ? 2 : 1);
    }
    mMidiPort.start();
}
