// Recovery from a broken stream. Whoever notices the break only stops the stream; the real-time thread does the rest.
#include "shared/notifications.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/zk_kernel_device.h"

void ZkKernelDevice::irqlOnStreamBroken() const {
    DbgPrint("ZkKernelDevice::irqlOnStreamBroken\n");
    if (m_pDevice == nullptr) {
        return;
    }
    m_pDevice->stopStreaming(false, "ZkKernelDevice::irqlOnStreamBroken");
    DbgPrint("ZkKernelDevice::irqlOnStreamBroken\n");
    m_pDevice->threadBank().stopStreaming(true);
}

void ZkKernelDevice::handleStreamBroken() {
    DbgPrint("ZkKernelDevice::handleStreamBroken\n");
    const KernelDispatchLock lock(*this);
    // An unplugged device breaks its stream too, and must not be configured again behind its removal's back.
    if (!acceptsDeferredWork()) {
        return;
    }
    m_pDevice->stopStreaming(true, "ZkKernelDevice::handleStreamBroken");

    DeviceDescriptorBytes descriptor{};
    const NTSTATUS probeStatus = readDeviceDescriptor(descriptor);
    if (!NT_SUCCESS(probeStatus)) {
        DbgPrint("WORK_HANDLE_STREAM_BROKEN - device seems to be gone\n");
        if (m_pDevice->isVendorRequestProduct() && probeStatus != STATUS_NO_SUCH_DEVICE) {
            resetPortAndReconfigure();
        } else {
            m_pDevice->onHardwareDeviceFailure(probeStatus);
        }
        return;
    }
    unconfigureDevice();
    DbgPrint("configureDevice returned %08X\n", configureDevice(false));
    m_pDevice->detachOtherFiles(m_cMmeLink.deviceFile());
}

uint32_t ZkKernelDevice::MME_STC_NOTIFY(uint32_t what, uint32_t value) {
    DbgPrint("ZkKernelDevice::MME_STC_NOTIFY\n");
    const KernelDispatchLock lock(*this);
    const uint32_t answer = m_cMmeLink.stcNotify(what, value);
    if (answer != kMmeResumeWanted) {
        return answer;
    }
    detachMmeClient(false, true);
    mMmeResumptionRetries = kMmeResumptionRetries;
    return m_cWorkThread.post(WORK_RESUME_MME) ? 1 : 0;
}

// The clients hear of it as of a recovery, and start over. System sound that holds the bridge is the one changing the
// format, and hears of it from its own request; telling it would have it wait for its own detach.
void ZkKernelDevice::onStreamNotResumed() {
    DbgPrint("ZkKernelDevice::onStreamNotResumed\n");
    if (m_cMmeLock.value() == 0) {
        MME_STC_NOTIFY(STC_STREAM_BROKEN, 0);
    }
    m_pDevice->stcNotify(STC_STREAM_BROKEN, 0);
}
