// From "attached" to "started": who the device is, how it is connected, its configuration and the child devices.
#include <new>

#include "shared/kernel/irp.h"
#include "usbdriver/descriptors/usb_interface_record.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/byte_reader.h"
#include "usbdriver/kernel/synchronous_call.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"
#include "usbdriver/kernel/zk_sub_device_extension.h"

namespace {

// USB_BUS_INTERFACE_USBDI_GUID, which the headers declare but no library of the kernel defines.
constexpr GUID kUsbdiInterfaceGuid = {0xB1A96A13, 0x3DE0, 0x4574, {0x9B, 0x01, 0xC0, 0x8F, 0xEA, 0xB3, 0x18, 0xD6}};

constexpr uint8_t kStartHandshake = 0x81;
constexpr int32_t kWaitAfterHandshakeMs = 5000;

constexpr char kMidiChildText[] = "Midi Device";
constexpr char kWdmChildHardwareId[] = "MEDIA\\YR_TZ3_USB_AUDIOADAPTER";
constexpr char kWdmChildText[] = "TZ3 USB";

// Leaves the record empty when the bus driver does not offer that version.
template <typename BusInterface>
bool queryBusInterface(DEVICE_OBJECT* target, IRP* irp, USHORT version, BusInterface& busInterface) {
    IoReuseIrp(irp, STATUS_NOT_SUPPORTED);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &kUsbdiInterfaceGuid;
    next->Parameters.QueryInterface.Size = sizeof busInterface;
    next->Parameters.QueryInterface.Version = version;
    next->Parameters.QueryInterface.Interface = reinterpret_cast<INTERFACE*>(&busInterface);
    next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    if (callAndWait(target, irp) != STATUS_SUCCESS) {
        busInterface = {};
        return false;
    }
    return true;
}

bool wantsMidiChild(const ZkDevice& device) {
    return device.mMidiInterface != nullptr && (!device.isVendorRequestProduct() || device.hasMidiPort());
}

}  // namespace

NTSTATUS ZkKernelDevice::startDevice() {
    if (mbDeleted || mDevicePowerState != PowerDeviceD0) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    if (!isPassiveLevel()) {
        return STATUS_INVALID_LEVEL;
    }
    if (!ensureResources()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    const NTSTATUS descriptorStatus = identifyDevice();
    NTSTATUS status = prepareConnection();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_pDevice->readFirmwareVersion();

    // The updater needs nothing but the control pipe, and must reach a device whose firmware is broken.
    if (mFwUpdater == kUpdaterStart) {
        mbStarted = true;
        return STATUS_SUCCESS;
    }

    status = NT_SUCCESS(descriptorStatus) ? readDescriptors() : descriptorStatus;
    if (NT_SUCCESS(status)) {
        status = configureDevice(false);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    mbStarted = true;
    if (m_pDevice->vendorHandshake(kStartHandshake)) {
        sleepMilliseconds(kWaitAfterHandshakeMs);
    }
    return createChildren();
}

NTSTATUS ZkKernelDevice::restartDevice() {
    stopDevice();
    return startDevice();
}

// A stop request ends the real-time thread, so every start makes sure of it.
bool ZkKernelDevice::ensureResources() const {
    return m_pDriverSM != nullptr && m_cMmeLink.clientSM() != nullptr && m_cWorkThread.isRunning() &&
           m_pDevice != nullptr && m_pDevice->startThreadBank() && m_pDevice->hasResources();
}

// A device that does not answer is identified all the same, as no known product.
NTSTATUS ZkKernelDevice::identifyDevice() {
    DeviceDescriptorBytes descriptor{};
    const NTSTATUS status = readDeviceDescriptor(descriptor);
    ByteReader reader(descriptor.data(), descriptor.size());
    m_pDevice->initDeviceSpecific(reader);
    return status;
}

NTSTATUS ZkKernelDevice::prepareConnection() {
    if (!queryControllerInterface()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (mbHighSpeed) {
        m_pDevice->setHighSpeed();
    }
    if (!m_pDevice->allocIsocRequests(irpStackSize())) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Such a device still starts, so that its software can tell the user what is wrong.
    if (m_pDevice->mDeviceSpecific.mbNeedsHighSpeed && !mbHighSpeed) {
        DbgPrint("USB: this product works only on a high-speed port, and the port is full speed\n");
        m_pDevice->onHardwareDeviceFailure(STATUS_NOT_SUPPORTED);
    }
    return STATUS_SUCCESS;
}

bool ZkKernelDevice::queryControllerInterface() {
    if (m_cBusInterface0.BusContext != nullptr) {
        DbgPrint("ZkKernelDevice::queryControllerInterface() m_cBusInterface0.BusContext already known\n");
        return true;
    }
    const IrpPtr irp = allocateIrp(irpStackSize());
    if (!irp) {
        return false;
    }
    if (queryBusInterface(m_pLowerDriver, irp.get(), USB_BUSIF_USBDI_VERSION_0, m_cBusInterface0)) {
        queryBusInterface(m_pLowerDriver, irp.get(), USB_BUSIF_USBDI_VERSION_1, m_cBusInterface1);
    }
    mbHighSpeed = m_cBusInterface1.IsDeviceHighSpeed != nullptr &&
                  m_cBusInterface1.IsDeviceHighSpeed(m_cBusInterface1.BusContext) != FALSE;
    return true;
}

// The children outlast restarts. Without MIDI the device is still of use; without system sound the start fails.
NTSTATUS ZkKernelDevice::createChildren() {
    NTSTATUS status = STATUS_SUCCESS;
    if (m_pMidiChild == nullptr && wantsMidiChild(*m_pDevice)) {
        DbgPrint("Create MIDI Device\n");
        status = createChild(kMidiChildDeviceType, m_pMidiChild, m_pDevice->deviceId(),
                             m_pDevice->mMidiInterface->bInterfaceNumber, nullptr, kMidiChildText);
    }
    // The installer has to see the adapter's device even when the hardware does not work yet.
    if (m_pWdmChild == nullptr && (!m_pDevice->mbDeviceHardwareFailure || mDriverSetupActive != 0)) {
        DbgPrint("Create MME Device\n");
        status = createChild(kWdmChildDeviceType, m_pWdmChild, DeviceId(), 0, kWdmChildHardwareId, kWdmChildText);
    }
    return status;
}

NTSTATUS ZkKernelDevice::createChild(DEVICE_TYPE type, ZkSubDeviceExtension*& child, DeviceId id,
                                     uint8_t interfaceNumber, const char* hardwareId, const char* text) {
    DEVICE_OBJECT* deviceObject = nullptr;
    const NTSTATUS status = IoCreateDevice(m_pDriverObject, sizeof(ZkSubDeviceExtension), nullptr, type,
                                           FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &deviceObject);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* extension = new (deviceObject->DeviceExtension) ZkSubDeviceExtension;
    extension->init(this, deviceObject, id, interfaceNumber, hardwareId, text);
    // The children's power requests take the dispatch lock, so they have to come at PASSIVE_LEVEL.
    deviceObject->Flags |= DO_POWER_PAGABLE;
    deviceObject->Flags &= ~DO_DEVICE_INITIALIZING;
    child = extension;
    return status;
}
