// Opening and closing handles. The file name behind the interface's path says what kind of client is coming.
#include <algorithm>
#include <memory>
#include <utility>

#include "shared/kernel/irp.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/caller_rights.h"
#include "usbdriver/kernel/ke_file.h"
#include "usbdriver/kernel/zk_driver_sm.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

enum class HandleKind { Generic, RealTime, Control, FirmwareUpdate, Unknown };

template <size_t kCharacters>
bool isNamed(const UNICODE_STRING& fileName, const WCHAR (&name)[kCharacters]) {
    return std::ranges::equal(std::span(fileName.Buffer, fileName.Length / sizeof(WCHAR)),
                              std::span(name, kCharacters - 1));
}

HandleKind kindOf(const UNICODE_STRING& fileName) {
    if (fileName.Length == 0) {
        return HandleKind::Generic;
    }
    if (isNamed(fileName, L"\\IO")) {
        return HandleKind::RealTime;
    }
    if (isNamed(fileName, L"\\CONTROL")) {
        return HandleKind::Control;
    }
    return isNamed(fileName, L"\\FW_UPDATE") ? HandleKind::FirmwareUpdate : HandleKind::Unknown;
}

// During a firmware update the updater is the only client, whatever state the device is in.
bool admits(const ZkKernelDevice& device, HandleKind kind) {
    if (device.isUpdatingFirmware()) {
        return kind == HandleKind::FirmwareUpdate;
    }
    return device.isUsable();
}

NTSTATUS openGeneric(ZkKernelDevice& device, KeFile*& opened) {
    opened = device.m_pDriverSM->fileCreate();
    if (opened == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    DbgPrint("Driver Opened**************************\n");
    opened->mbGeneric = true;
    device.ioIncrement();
    return STATUS_SUCCESS;
}

NTSTATUS openNamed(ZkDevice& device, HandleKind kind, KeFile*& opened) {
    // A control client may still come, to find out what is wrong.
    if (kind == HandleKind::Unknown || (kind != HandleKind::Control && device.mbDeviceHardwareFailure)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto file = std::make_unique<KeFile>();
    if (!file) {
        return STATUS_INVALID_PARAMETER;
    }
    file->init();

    if (kind == HandleKind::RealTime) {
        // Without a client of its own the handle could attach nothing.
        file->mDeviceFile = device.createDeviceFile(file.get());
        if (file->mDeviceFile == nullptr) {
            return STATUS_NO_MORE_FILES;
        }
    } else if (kind == HandleKind::Control) {
        ControlClient* client = device.createControlClient();
        if (client == nullptr) {
            return STATUS_NO_MORE_FILES;
        }
        file->setControlClient(client);
    } else {
        file->mbFirmwareUpdate = true;
    }
    opened = file.release();
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS NTAPI ZkKernelDevice::dispatchCreate(DEVICE_OBJECT* deviceObject, IRP* irp) {
    if (irp == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (deviceObject == nullptr) {
        return completeIrp(irp, STATUS_INVALID_PARAMETER);
    }
    ZkKernelDevice* self = of(deviceObject);
    return completeIrp(irp, self != nullptr ? self->openHandle(*irp) : STATUS_SUCCESS);
}

NTSTATUS NTAPI ZkKernelDevice::dispatchClose(DEVICE_OBJECT* deviceObject, IRP* irp) {
    if (ZkKernelDevice* self = of(deviceObject)) {
        const KernelDispatchLock lock(*self);
        FILE_OBJECT* fileObject = IoGetCurrentIrpStackLocation(irp)->FileObject;
        self->closeHandle(static_cast<KeFile*>(std::exchange(fileObject->FsContext, nullptr)));
    }
    return completeIrp(irp, STATUS_SUCCESS);
}

NTSTATUS ZkKernelDevice::openHandle(IRP& irp) {
    const KernelDispatchLock lock(*this);
    if (mbPoweredDown) {
        return STATUS_UNSUCCESSFUL;
    }
    FILE_OBJECT& fileObject = *IoGetCurrentIrpStackLocation(&irp)->FileObject;
    fileObject.FsContext = nullptr;
    const HandleKind kind = kindOf(fileObject.FileName);
    if (!admits(*this, kind)) {
        return STATUS_DELETE_PENDING;
    }
    // The updater's handle passes where every other is refused, and its requests reach the device in the middle of an
    // update, so it is only for those who may begin one.
    if (kind == HandleKind::FirmwareUpdate && !callerIsAdministrator(&irp)) {
        DbgPrint("ZkKernelDevice::dispatchCreate - \\FW_UPDATE refused: the caller may not update the firmware\n");
        return STATUS_ACCESS_DENIED;
    }

    KeFile* file = nullptr;
    const NTSTATUS status = kind == HandleKind::Generic ? openGeneric(*this, file) : openNamed(*m_pDevice, kind, file);
    if (file != nullptr) {
        file->mNextOpen = std::exchange(m_pOpenHandles, file);
        fileObject.FsContext = file;
    }
    return status;
}

void ZkKernelDevice::closeHandle(KeFile* file) {
    // The context of a handle that outlived the removal is gone already, so it is only compared until it is found.
    KeFile** link = &m_pOpenHandles;
    while (*link != nullptr && *link != file) {
        link = &(*link)->mNextOpen;
    }
    if (*link == nullptr) {
        return;
    }
    *link = file->mNextOpen;

    m_pDevice->onLevelinfoExDetach(file->mLevelInfoExCount);
    if (file->mDeviceFile != nullptr) {
        m_pDevice->closeDeviceFile(file->mDeviceFile);
    }
    if (file->controlClient() != nullptr) {
        m_pDevice->closeControlClient(file->controlClient());
    }
    file->term();
    if (file->mbGeneric) {
        DbgPrint("Closing Generic File\n");
        m_pDriverSM->fileClose(file);
        ioDecrement();
    } else {
        delete file;
    }
}

// Once the function device has left the stack, their close requests go to the bus driver and never get here.
void ZkKernelDevice::closeRemainingHandles() {
    while (m_pOpenHandles != nullptr) {
        closeHandle(m_pOpenHandles);
    }
}

KeFile* ZkKernelDevice::keFileOf(IRP* irp) {
    const FILE_OBJECT* fileObject = IoGetCurrentIrpStackLocation(irp)->FileObject;
    return fileObject != nullptr ? static_cast<KeFile*>(fileObject->FsContext) : nullptr;
}

KeFile* ZkKernelDevice::genericKeFileOf(IRP* irp) {
    KeFile* file = keFileOf(irp);
    return file != nullptr && file->mbGeneric ? file : nullptr;
}

ZkDeviceFile* ZkKernelDevice::deviceFileOf(IRP* irp, ZkDevice* device) {
    const KeFile* file = keFileOf(irp);
    return file != nullptr && device != nullptr && device->hasFile(file->mDeviceFile) ? file->mDeviceFile : nullptr;
}
