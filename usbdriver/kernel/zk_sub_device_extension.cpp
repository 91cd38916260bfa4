#include "usbdriver/kernel/zk_sub_device_extension.h"

#include <span>
#include <utility>

#include "platform/guarded.h"
#include "shared/kernel/irp.h"
#include "shared/kernel/pool.h"
#include "shared/product_lists.h"
#include "shared/unaligned.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

constexpr int32_t kForwardingIrps = 512;
constexpr char kInstanceId[] = "ID01";

// No request has this minor code.
constexpr UCHAR kUnassignedPnpMinor = 14;
constexpr UCHAR kQueryLegacyBusInformation = 24;

// Fills a zeroed buffer, and leaves out what does not fit before its last NUL.
class TextWriter {
public:
    explicit TextWriter(std::span<char> buffer) : mRoom(buffer.first(buffer.size() - 1)) {}

    TextWriter& text(const char* text) {
        for (; text != nullptr && *text != '\0'; ++text) {
            put(*text);
        }
        return *this;
    }

    // With all the digits of its type.
    template <typename Number>
    TextWriter& hex(Number number) {
        for (size_t digit = 2 * sizeof(Number); digit-- > 0;) {
            put("0123456789ABCDEF"[(number >> (4 * digit)) & 0xF]);
        }
        return *this;
    }

private:
    void put(char character) {
        if (!mRoom.empty()) {
            mRoom.front() = character;
            mRoom = mRoom.subspan(1);
        }
    }

    std::span<char> mRoom;
};

// The texts are ASCII, which reads the same in every code page. Two terminators let one pass for a list of IDs.
NTSTATUS answerText(const char* text, IO_STATUS_BLOCK& result) {
    const size_t length = std::strlen(text);
    auto* wide = static_cast<WCHAR*>(poolAllocPaged((length + 2) * sizeof(WCHAR)));
    if (wide == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    for (size_t i = 0; i < length + 2; ++i) {
        wide[i] = i < length ? static_cast<WCHAR>(text[i]) : L'\0';
    }
    result.Information = reinterpret_cast<ULONG_PTR>(wide);
    return STATUS_SUCCESS;
}

NTSTATUS answerTargetRelation(DEVICE_OBJECT* deviceObject, IO_STATUS_BLOCK& result) {
    auto* relations = static_cast<DEVICE_RELATIONS*>(poolAllocPaged(sizeof(DEVICE_RELATIONS)));
    if (relations == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ObReferenceObject(deviceObject);
    relations->Count = 1;
    relations->Objects[0] = deviceObject;
    result.Information = reinterpret_cast<ULONG_PTR>(relations);
    return STATUS_SUCCESS;
}

NTSTATUS answerCapabilities(DEVICE_CAPABILITIES* capabilities) {
    if (capabilities == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    capabilities->SilentInstall = TRUE;
    capabilities->SurpriseRemovalOK = TRUE;
    return STATUS_SUCCESS;
}

}  // namespace

void ZkSubDeviceExtension::init(ZkKernelDevice* parent, DEVICE_OBJECT* deviceObject, DeviceId id,
                                uint8_t interfaceNumber, const char* idText, const char* deviceText) {
    mParent = parent;
    mDeviceObject = deviceObject;
    ObReferenceObject(deviceObject);
    TextWriter(mDeviceText).text(deviceText);

    TextWriter hardwareId(mHardwareId);
    if (id == DeviceId() && interfaceNumber == 0) {
        hardwareId.text(idText);
        return;
    }
    hardwareId.text("USB\\VID_").hex(id.idVendor).text("&PID_").hex(id.idProduct);
    if (interfaceNumber != 0 || hasMidiPort(id)) {
        hardwareId.text("&MI_").hex(interfaceNumber);
    }
}

void ZkSubDeviceExtension::removeDevice() {
    if (!isPassiveLevel()) {
        DbgPrint("ASSERT ZkSubDeviceExtension::removeDevice() IRQL is %d", KeGetCurrentIrql());
        return;
    }
    DEVICE_OBJECT* deviceObject = std::exchange(mDeviceObject, nullptr);
    if (deviceObject == nullptr) {
        return;
    }
    const NTSTATUS status = guarded([deviceObject] {
        ObDereferenceObject(deviceObject);
        IoDeleteDevice(deviceObject);
    });
    if (!NT_SUCCESS(status)) {
        DbgPrint("CAUGHT EXCEPTION IN ZkSubDeviceExtension::removeDevice()");
    }
}

bool ZkSubDeviceExtension::isMidiChild() const {
    return this == mParent->m_pMidiChild;
}

void ZkSubDeviceExtension::setStarted(bool started, bool poweredDown) {
    mPoweredDown = poweredDown;
    mStarted = started;
    mReported = mReported && started;
}

void ZkSubDeviceExtension::suspend() {
    mBusy = true;
    cancelRequests();
}

// Only the MIDI child forwards requests, and what befalls its sibling is no reason to cancel them.
void ZkSubDeviceExtension::cancelRequests() {
    if (isMidiChild()) {
        mParent->cancelChildRequests();
    }
}

NTSTATUS ZkSubDeviceExtension::dispatchPnp(const IO_STACK_LOCATION* stack, IRP* irp) {
    const IoReference reference(*mParent);
    const NTSTATUS status = onPnpRequest(*stack, irp->IoStatus);
    return completeIrp(irp, status, irp->IoStatus.Information);
}

// A bus driver leaves the status of whatever it has no answer to as it came.
NTSTATUS ZkSubDeviceExtension::onPnpRequest(const IO_STACK_LOCATION& stack, IO_STATUS_BLOCK& result) {
    switch (stack.MinorFunction) {
    case IRP_MN_START_DEVICE:
        return onStart();
    case IRP_MN_STOP_DEVICE:
        onStop();
        return STATUS_SUCCESS;
    case IRP_MN_SURPRISE_REMOVAL:
        mRemoved = true;
        cancelRequests();
        return STATUS_SUCCESS;
    case IRP_MN_REMOVE_DEVICE:
        onRemove();
        return STATUS_SUCCESS;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        return stack.Parameters.QueryDeviceRelations.Type == TargetDeviceRelation
                   ? answerTargetRelation(mDeviceObject, result)
                   : result.Status;
    case IRP_MN_QUERY_CAPABILITIES:
        return answerCapabilities(stack.Parameters.DeviceCapabilities.Capabilities);
    case IRP_MN_QUERY_DEVICE_TEXT: {
        // Windows may know more kinds of text than the enumeration has room for.
        const auto type = loadUnaligned<uint32_t>(&stack.Parameters.QueryDeviceText.DeviceTextType);
        const bool isKnown = type == DeviceTextDescription || type == DeviceTextLocationInformation;
        return isKnown ? answerText(mDeviceText.data(), result) : result.Status;
    }
    case IRP_MN_QUERY_ID:
        return queryId(stack.Parameters.QueryId.IdType, result);
    case IRP_MN_QUERY_BUS_INFORMATION:
    case kQueryLegacyBusInformation:
        return STATUS_NOT_SUPPORTED;
    case IRP_MN_QUERY_INTERFACE:
    case IRP_MN_QUERY_RESOURCES:
    case IRP_MN_QUERY_RESOURCE_REQUIREMENTS:
    case kUnassignedPnpMinor:
        return result.Status;
    default:
        return stack.MinorFunction > kQueryLegacyBusInformation ? result.Status : STATUS_SUCCESS;
    }
}

NTSTATUS ZkSubDeviceExtension::onStart() {
    // A product with the vendor MIDI port serves MIDI itself, and nothing is forwarded.
    if (isMidiChild() && !mParent->hasMidiPort() && !mParent->createIrpPool(kForwardingIrps)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A child that failed and was removed on its own is started again on the same device object.
    mRemoved = false;
    setStarted(true, false);
    return STATUS_SUCCESS;
}

void ZkSubDeviceExtension::onStop() {
    setStarted(false, false);
    if (!isMidiChild()) {
        mParent->detachMmeClient(/*release=*/false, /*wait=*/true);
    }
}

// The device object stays until the parent is removed.
void ZkSubDeviceExtension::onRemove() {
    if (isMidiChild()) {
        DbgPrint("...REMOVE MIDI");
        mParent->notifyMidiClientRemoved();
        setStarted(false, false);
        mParent->freeIrpPool();
    } else {
        DbgPrint("...REMOVE WDM");
        mParent->detachMmeClient(/*release=*/true, /*wait=*/true);
        setStarted(false, false);
    }
}

NTSTATUS ZkSubDeviceExtension::queryId(BUS_QUERY_ID_TYPE type, IO_STATUS_BLOCK& result) const {
    switch (type) {
    case BusQueryDeviceID:
    case BusQueryHardwareIDs:
    case BusQueryCompatibleIDs:
        return answerText(mHardwareId.data(), result);
    case BusQueryInstanceID:
        return answerText(kInstanceId, result);
    default:
        return result.Status;
    }
}

NTSTATUS ZkSubDeviceExtension::dispatchPower(const IO_STACK_LOCATION* stack, IRP* irp) {
    const IoReference reference(*mParent);
    const NTSTATUS status = onPowerRequest(*stack, irp->IoStatus.Status);
    PoStartNextPowerIrp(irp);
    return completeIrp(irp, status, irp->IoStatus.Information);
}

NTSTATUS ZkSubDeviceExtension::onPowerRequest(const IO_STACK_LOCATION& stack, NTSTATUS presetStatus) {
    switch (stack.MinorFunction) {
    case IRP_MN_SET_POWER:
        if (stack.Parameters.Power.Type != DevicePowerState) {
            return STATUS_SUCCESS;
        }
        if (stack.Parameters.Power.State.DeviceState == PowerDeviceD0) {
            setStarted(true, false);
        } else {
            powerDown();
        }
        return STATUS_SUCCESS;
    case IRP_MN_QUERY_POWER:
        return STATUS_SUCCESS;
    case IRP_MN_WAIT_WAKE:
    case IRP_MN_POWER_SEQUENCE:
        return STATUS_NOT_SUPPORTED;
    default:
        return presetStatus;
    }
}

void ZkSubDeviceExtension::powerDown() {
    if (!isMidiChild()) {
        mParent->detachMmeClient(/*release=*/false, /*wait=*/true);
    }
    setStarted(false, true);
    cancelRequests();
    PoSetPowerState(mDeviceObject, DevicePowerState, {.DeviceState = PowerDeviceD3});
}
