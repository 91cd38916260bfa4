// The device I/O control requests: which handle each needs, how it carries its record, and who serves it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "shared/device_properties.h"
#include "shared/io_control.h"
#include "shared/kernel/irp.h"
#include "shared/versions.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/engine/zk_device_file.h"
#include "usbdriver/kernel/caller_rights.h"
#include "usbdriver/kernel/control_request.h"
#include "usbdriver/kernel/io_control_request.h"
#include "usbdriver/kernel/ke_file.h"
#include "usbdriver/kernel/zk_driver_sm.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// These reach the device's firmware, reset its port or bring its children to the system. Nothing in the package sends
// them but the tools that update the device or install the driver, which run as administrators.
constexpr uint32_t kAdministratorsCodes[] = {
    ZKIOCTL_VENDOR_OR_CLASS_REQUEST,     ZKIOCTL_CYCLE_PORT,
    ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE,   ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR,
    ZKIOCTL_IoInvalidateDeviceRelations,
};

// While the firmware is updated, a handle other than the updater's may only read what the driver keeps, look after its
// own notifications and let go of what it holds: anything that reached the device could leave it unusable.
constexpr uint32_t kCodesBesideAnUpdate[] = {
    ZKIOCTL_GET_VENDOR_NAME,
    ZKIOCTL_GET_PRODUCT_NAME,
    ZKIOCTL_GET_DESCRIPTION_TABLE,
    ZKIOCTL_GENERIC_REQUEST,
    ZKIOCTL_GET_STREAM_STATE,
    ZKIOCTL_GET_NOTIFICATION,
    ZKIOCTL_GET_INTERFACE_VERSION,
    ZKIOCTL_GET_SELECTORS,
    ZKIOCTL_GET_EXTRA_LATENCY,
    ZKIOCTL_GET_DEVICE_DESCRIPTOR,
    ZKIOCTL_GET_HIGH_SPEED,
    ZKIOCTL_GET_DRIVER_VERSION,
    ZKIOCTL_GET_GROUP_PEERS,
    ZKIOCTL_GET_FILE_COUNT,
    ZKIOCTL_GET_PORT_SETTINGS,
    ZKIOCTL_GET_LEVELINFO,
    ZKIOCTL_GET_LEVELINFOEX,
    ZKIOCTL_LEVELINFOEX_DETACH,
    ZKIOCTL_REGISTER_APC_BS,
    ZKIOCTL_REGISTER_APC_Notify,
    ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE,
    ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR,
};

bool isAmong(std::span<const uint32_t> codes, uint32_t code) {
    return std::ranges::find(codes, code) != codes.end();
}

// One request to a usable device, served under the dispatch lock. A request that waits for the device to have something
// to say lets go of the lock first.
class DeviceControl {
public:
    DeviceControl(ZkKernelDevice& kernelDevice, KernelDispatchLock& lock, IoControlRequest& request)
        : mKernelDevice(kernelDevice),
          mDevice(*kernelDevice.m_pDevice),
          mLock(lock),
          mRequest(request),
          mKeFile(ZkKernelDevice::keFileOf(request.irp())),
          mFile(ZkKernelDevice::deviceFileOf(request.irp(), &mDevice)) {}

    NTSTATUS serve();

private:
    NTSTATUS admit() const;
    using Registrar = NTSTATUS (KeFile::*)(const ApcRegistration*);

    NTSTATUS serveForKeFile();
    NTSTATUS serveForDeviceFile();

    NTSTATUS answerName(std::span<const char> name);
    NTSTATUS serveProperty(DevicePropertyRequest& property);
    NTSTATUS forwardControlRequest();
    NTSTATUS serveGenericRequest();
    NTSTATUS setSelectors();
    NTSTATUS registerApc(Registrar registrar, const char* lineBefore, const char* lineAfter);
    NTSTATUS writeControlBytes();
    NTSTATUS setPortSettings();
    NTSTATUS getPortSettings();
    NTSTATUS cyclePort();
    NTSTATUS prepareFirmwareUpdate();
    NTSTATUS prepareDescriptorUpdate();
    NTSTATUS endDriverSetup();

    ZkKernelDevice& mKernelDevice;
    ZkDevice& mDevice;
    KernelDispatchLock& mLock;
    IoControlRequest& mRequest;
    // What the handle has; either may be null.
    KeFile* const mKeFile;
    ZkDeviceFile* const mFile;
};

NTSTATUS DeviceControl::serve() {
    if (const NTSTATUS refusal = admit(); !NT_SUCCESS(refusal)) {
        return refusal;
    }
    switch (mRequest.code()) {
    case ZKIOCTL_GET_INTERFACE_VERSION:
        return mRequest.answer(ZK_INTERFACE_VERSION);
    case ZKIOCTL_GET_DRIVER_VERSION:
        return mRequest.answer(ZK_DRIVER_VERSION);
    case ZKIOCTL_GET_VENDOR_NAME:
        return answerName(mDevice.mVendorName);
    case ZKIOCTL_GET_PRODUCT_NAME:
        return answerName(mDevice.mProductName);
    case ZKIOCTL_GET_DEVICE_DESCRIPTOR:
        return mRequest.answer(mDevice.mDeviceDescriptor);
    case ZKIOCTL_GET_DESCRIPTION_TABLE:
        return mRequest.answer(*mKernelDevice.getDeviceDescriptionTable(), STATUS_INVALID_PARAMETER_3);
    case ZKIOCTL_GET_HIGH_SPEED:
        return mRequest.answer<uint32_t>(mDevice.isHighSpeed() ? 1 : 0);
    case ZKIOCTL_GET_EXTRA_LATENCY:
        return mRequest.answer(ZkDevice::getExtraOutputLatency());

    case ZKIOCTL_GET_STREAM_STATE:
        return mRequest.answerWith<StreamState>([this](auto& state) { mDevice.getStreamState(state); },
                                                STATUS_INVALID_PARAMETER_3);
    case ZKIOCTL_SET_CHANNELS:
        return mRequest.take<StreamFormat>([this](auto& format) { return mDevice.setChannels(format); });
    case ZKIOCTL_GET_SELECTORS:
        return mRequest.answerWith<SelectorsRecord>([this](auto& selectors) { mDevice.getSelectors(selectors); });
    case ZKIOCTL_SET_SELECTORS:
        return setSelectors();
    case ZKIOCTL_PROPERTY_REQUEST:
        return mRequest.exchange<DevicePropertyRequest>([this](auto& property) { return serveProperty(property); });
    case ZKIOCTL_SELECT_FILE:
        return mRequest.exchange<DevicePropertyRequest>(
            [this](auto& property) { return mDevice.handlePrimaryFileRequest(mFile, property); });

    case ZKIOCTL_GET_GROUP_PEERS:
        return mRequest.answer(mDevice.countFilesInGroup(mFile));
    case ZKIOCTL_GET_FILE_COUNT:
        return mRequest.answer(mDevice.getFileCount());
    case ZKIOCTL_GET_LEVELINFO:
        return mRequest.answerWith<LevelInfo>([this](auto& levels) { mDevice.getLevelInfo(levels); });
    case ZKIOCTL_GET_LEVELINFOEX:
        return mRequest.answerWith<LevelInfoEx>([this](auto& levels) { mDevice.getLevelInfoEx(levels); });

    case ZKIOCTL_VENDOR_OR_CLASS_REQUEST:
        return forwardControlRequest();
    case ZKIOCTL_READ_INTERRUPT:
        return mRequest.answerWith<InterruptByteRecord>(
            [this](auto& record) { mDevice.readInterruptByte(record, mLock); });

    case ZKIOCTL_WRITE_CONTROL_BYTES:
        return writeControlBytes();
    case ZKIOCTL_SET_PORT_SETTINGS:
        return setPortSettings();
    case ZKIOCTL_GET_PORT_SETTINGS:
        return getPortSettings();

    case ZKIOCTL_CYCLE_PORT:
        return cyclePort();
    case ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE:
        return prepareFirmwareUpdate();
    case ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR:
        return prepareDescriptorUpdate();
    case ZKIOCTL_IoInvalidateDeviceRelations:
        return endDriverSetup();

    default:
        return mKeFile != nullptr ? serveForKeFile() : STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS DeviceControl::admit() const {
    const uint32_t code = mRequest.code();
    if (isAmong(kAdministratorsCodes, code) && !callerIsAdministrator(mRequest.irp())) {
        DbgPrint("ZkKernelDevice::DISPIOCTL - %08X refused: the caller is no administrator\n", code);
        return STATUS_ACCESS_DENIED;
    }
    const bool isUpdater = mKeFile != nullptr && mKeFile->mbFirmwareUpdate;
    if (mKernelDevice.isUpdatingFirmware() && !isUpdater && !isAmong(kCodesBesideAnUpdate, code)) {
        DbgPrint("ZkKernelDevice::DISPIOCTL - %08X refused: firmware update in progress\n", code);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

// The requests that act on the handle's own context.
NTSTATUS DeviceControl::serveForKeFile() {
    switch (mRequest.code()) {
    case ZKIOCTL_GENERIC_REQUEST:
        return serveGenericRequest();
    case ZKIOCTL_GET_NOTIFICATION:
        return mRequest.answerWith<StcNotification>([this](auto& pending) { mKeFile->getNotification(pending); });
    case ZKIOCTL_REGISTER_APC_BS:
        return registerApc(&KeFile::registerAPC_BS, "ENTER ZKIOCTL_REGISTER_APC_BS\n", "END ZKIOCTL_REGISTER_APC_BS\n");
    case ZKIOCTL_REGISTER_APC_Notify:
        return registerApc(&KeFile::registerAPC_Notify, "ENTER ZKIOCTL_REGISTER_APC_Notify\n",
                           "END ZKIOCTL_REGISTER_APC_Notify\n");
    case ZKIOCTL_LEVELINFOEX_ATTACH:
        ++mKeFile->mLevelInfoExCount;
        mDevice.onLevelinfoExAttach(1);
        return STATUS_SUCCESS;
    case ZKIOCTL_LEVELINFOEX_DETACH:
        // Only what this handle attached: the count is shared with other clients, and with the products whose meters
        // always run.
        if (mKeFile->mLevelInfoExCount > 0) {
            --mKeFile->mLevelInfoExCount;
            mDevice.onLevelinfoExDetach(1);
        }
        return STATUS_SUCCESS;
    default:
        return mFile != nullptr ? serveForDeviceFile() : STATUS_INVALID_PARAMETER;
    }
}

// The requests of a real-time client.
NTSTATUS DeviceControl::serveForDeviceFile() {
    switch (mRequest.code()) {
    case ZKIOCTL_ATTACH_FILE:
        return mRequest.take<AttachFileRecord>([this](auto& record) { return mFile->attach(record, UserMode); });
    case ZKIOCTL_SET_FILE_GROUP:
        return mRequest.take<uint32_t>([this](uint32_t group) {
            mFile->mGroup = group;
            return STATUS_SUCCESS;
        });
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS DeviceControl::answerName(std::span<const char> name) {
    const std::span<uint8_t> buffer = mRequest.clearedBuffer();
    if (buffer.empty()) {
        return STATUS_INVALID_PARAMETER_3;
    }
    const size_t length = std::min<size_t>(std::ranges::find(name, '\0') - name.begin(), buffer.size() - 1);
    std::copy_n(name.begin(), length, buffer.begin());
    mRequest.setAnswerLength(length + 1);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceControl::serveProperty(DevicePropertyRequest& property) {
    if (property.code == ZKPROP_READ_INTERRUPT_PACKET) {
        return mDevice.readInterruptPacket(property, mLock);
    }
    return mDevice.handlePropertyRequest(property);
}

NTSTATUS DeviceControl::forwardControlRequest() {
    VENDOR_OR_CLASS_REQUEST setup;
    constexpr uint32_t kSetupSize = sizeof(setup);
    // A setup packet cannot announce a longer data stage.
    if (mRequest.length() < kSetupSize || mRequest.length() - kSetupSize > std::numeric_limits<uint16_t>::max()) {
        return STATUS_INVALID_PARAMETER_3;
    }
    const std::span<uint8_t> buffer = mRequest.inputBuffer();
    std::memcpy(&setup, buffer.data(), kSetupSize);
    const std::span<uint8_t> data = buffer.subspan(kSetupSize);

    const ControlRequest request = {
        .direction = static_cast<RequestDirection>(setup.bmRequestType & VENDOR_OR_CLASS_REQUEST::kDirectionMask),
        .type = static_cast<RequestType>(setup.bmRequestType & VENDOR_OR_CLASS_REQUEST::kTypeMask),
        .recipient = static_cast<RequestRecipient>(setup.bmRequestType & VENDOR_OR_CLASS_REQUEST::kRecipientMask),
        .request = setup.bRequest,
        .value = setup.wValue,
        .index = setup.wIndex,
        .suspendStreaming = true,
    };
    uint32_t transferred = 0;
    const NTSTATUS status = sendVendorOrClassRequest(mKernelDevice, request, data.data(), data.size(), &transferred);
    if (!NT_SUCCESS(status) || request.direction != RequestDirection::In) {
        return status;
    }
    if (transferred > data.size()) {
        DbgPrint(
            "pIrp->IoStatus.Information > uBufferLength uUserLength:%08X uBufferLength:%08X "
            "sizeof(VENDOR_OR_CLASS_REQUEST):%08X\n",
            transferred, mRequest.length(), kSetupSize);
        transferred = data.size();
    }
    mRequest.setAnswerLength(kSetupSize + transferred);
    return status;
}

NTSTATUS DeviceControl::serveGenericRequest() {
    KeFile* const file = ZkKernelDevice::genericKeFileOf(mRequest.irp());
    if (file == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return mRequest.takeAndAnswer<WyIOCTL>([&](auto& record) { return mKernelDevice.onGenericRequest(file, &record); });
}

// The record goes back because it tells the client whether the device was configured anew.
NTSTATUS DeviceControl::setSelectors() {
    return mRequest.takeAndAnswer<SelectorsRecord>([this](auto& selectors) { return mDevice.setSelectors(selectors); });
}

NTSTATUS DeviceControl::registerApc(Registrar registrar, const char* lineBefore, const char* lineAfter) {
    return mRequest.take<ApcRegistration>([&](auto& record) {
        DbgPrint(lineBefore);
        const NTSTATUS status = (mKeFile->*registrar)(&record);
        DbgPrint(lineAfter);
        return status;
    });
}

NTSTATUS DeviceControl::writeControlBytes() {
    std::span<uint8_t> bytes;
    const NTSTATUS status = mRequest.captureOutput(bytes);
    return NT_SUCCESS(status) ? mDevice.mMidiPort.writeControlBytes(bytes.data(), bytes.size()) : status;
}

NTSTATUS DeviceControl::setPortSettings() {
    std::span<uint8_t> record;
    const NTSTATUS status = mRequest.captureOutput(record);
    mRequest.setAnswerLength(record.size());
    return NT_SUCCESS(status) ? mDevice.mMidiPort.setOemPortSettings(record) : status;
}

NTSTATUS DeviceControl::getPortSettings() {
    const std::span<uint8_t> record = mRequest.clearedBuffer();
    mRequest.setAnswerLength(record.size());
    return record.empty() ? STATUS_INVALID_PARAMETER : mDevice.mMidiPort.getOemPortSettings(record);
}

NTSTATUS DeviceControl::cyclePort() {
    mDevice.stopStreaming(true, "ZKIOCTL_CYCLE_PORT");
    mKernelDevice.unconfigureDevice();
    return mKernelDevice.cyclePort();
}

NTSTATUS DeviceControl::prepareFirmwareUpdate() {
    if (!mDevice.mbFwUpdateMode.exchange(true)) {
        mDevice.stopStreaming(true, "ZKIOCTL_PREPARE_FWUPDATE_FIRMWARE");
        mKernelDevice.unconfigureDevice();
    }
    return STATUS_SUCCESS;
}

// The updater goes ahead even if the device comes back without a usable configuration: that may be what it is to mend.
NTSTATUS DeviceControl::prepareDescriptorUpdate() {
    if (!mDevice.mbFwUpdateMode.exchange(true)) {
        mDevice.stopStreaming(true, "ZKIOCTL_PREPARE_FWUPDATE_DESCRIPTOR");
        mKernelDevice.unconfigureDevice();
        mKernelDevice.readDescriptors();
        mKernelDevice.configureDevice(true);
    }
    return STATUS_SUCCESS;
}

// The children are kept from the system while the driver is being installed.
NTSTATUS DeviceControl::endDriverSetup() {
    const uint32_t wasActive = mKernelDevice.mDriverSetupActive.exchange(0);
    DbgPrint("ZKIOCTL_IoInvalidateDeviceRelations mDriverSetupActive:%d\n", wasActive);
    if (wasActive != 0) {
        IoInvalidateDeviceRelations(mKernelDevice.m_pPhysicalDevice, BusRelations);
    }
    mRequest.setAnswerLength(mRequest.clearedBuffer().size());
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ZkKernelDevice::DISPIOCTL(DEVICE_OBJECT* deviceObject, IRP* irp) {
    ZkKernelDevice* const self = of(deviceObject);
    if (self == nullptr) {
        DbgPrint("ZkKernelDevice::DISPIOCTL - !bValidRequest");
        return completeIrp(irp, STATUS_INVALID_PARAMETER);
    }
    KernelDispatchLock lock(*self);
    if (!self->isUsable()) {
        return completeIrp(irp, STATUS_DELETE_PENDING);
    }
    IoControlRequest request(irp);
    const NTSTATUS status = DeviceControl(*self, lock, request).serve();
    return completeIrp(irp, status, NT_SUCCESS(status) ? request.answerLength() : 0);
}

NTSTATUS ZkKernelDevice::onGenericRequest(KeFile* file, WyIOCTL* record) const {
    DbgPrint("ZkKernelDevice::onGenericRequest\n");
    DbgPrint("onGenericRequest from Thread:%p\n", PsGetCurrentThreadId());
    if (file == nullptr) {
        DbgPrint("ZkKernelDevice::onGenericRequest - !pKeFile\n");
        return STATUS_INVALID_HANDLE;
    }
    if (record == nullptr) {
        DbgPrint("ZkKernelDevice::onGenericRequest - !pBuffer \n");
        return STATUS_INVALID_PARAMETER;
    }
    if (record->mSize != sizeof(WyIOCTL)) {
        DbgPrint("ZkKernelDevice::onGenericRequest - pBuffer->mSize(%d) != sizeof(WyIOCTL)(%d)\n", record->mSize,
                 static_cast<int32_t>(sizeof(WyIOCTL)));
        return STATUS_INVALID_PARAMETER;
    }
    switch (record->request) {
    case WYIOCTL_MAP_TO_USER:
        return m_pDriverSM->mapToUser(file, *record);
    case WYIOCTL_FETCH_NOTIFICATION:
        file->fetchNotification(*record);
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}
