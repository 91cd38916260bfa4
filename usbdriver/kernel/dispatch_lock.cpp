#include "usbdriver/kernel/dispatch_lock.h"

#include <utility>

#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"

IoReference::IoReference(ZkKernelDevice& device) : mDevice(device) {
    mDevice.ioIncrement();
}

IoReference::~IoReference() {
    mDevice.ioDecrement();
}

KernelDispatchLock::KernelDispatchLock(ZkKernelDevice& device) {
    if (!isPassiveLevel()) {
        DbgPrint("KernelDispatchLock::KernelDispatchLock - invalid IRQ Level %d", KeGetCurrentIrql());
        return;
    }
    device.ioIncrement();
    // Not alertable: the threads of a process that is killed are alerted, and would go on without the lock.
    const NTSTATUS status = KeWaitForMutexObject(&device.m_cMutex, Executive, KernelMode, FALSE, nullptr);
    if (status != STATUS_SUCCESS) {
        DbgPrint(
            "KernelDispatchLock::KernelDispatchLock(KMUTEX* pMutex) - KeWaitForMutexObject failed with status 0x%08X",
            status);
        device.ioDecrement();
        return;
    }
    mDevice = &device;
}

void KernelDispatchLock::unlockMutex() {
    ZkKernelDevice* device = std::exchange(mDevice, nullptr);
    if (device == nullptr) {
        return;
    }
    if (isPassiveLevel()) {
        KeReleaseMutex(&device->m_cMutex, FALSE);
    } else {
        DbgPrint("KernelDispatchLock::unlockMutex() - invalid IRQ Level %d", KeGetCurrentIrql());
    }
    device->ioDecrement();
}
