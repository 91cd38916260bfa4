// Requests about the hub's port, and aborting the pipes.
#include "usbdriver/descriptors/usb_endpoint_record.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/usb_request.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// Both bits have to be set for a reset: a port that is connected but no longer enabled fails the
// test.
constexpr ULONG kEnabledAndConnected = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
constexpr int32_t kPortSettlingMs = 20;

}  // namespace

NTSTATUS ZkKernelDevice::getPortStatus(ULONG& flags) const {
    // Cleared first, because sendPortRequest can return before the stack has written anything, for
    // instance above PASSIVE_LEVEL.
    flags = 0;
    return USB::sendPortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &flags, m_pLowerDriver);
}

NTSTATUS ZkKernelDevice::resetPort() const {
    return USB::sendPortRequest(IOCTL_INTERNAL_USB_RESET_PORT, nullptr, m_pLowerDriver);
}

NTSTATUS ZkKernelDevice::cyclePort() const {
    DbgPrint("before IoCallDriver cycle port\n");
    const NTSTATUS status = USB::sendPortRequest(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr, m_pLowerDriver);
    DbgPrint("IoCallDriver cycle port returned :%08X\n", status);
    return status;
}

NTSTATUS ZkKernelDevice::resetPortAndReconfigure() {
    ULONG flags = 0;
    // Only a port that answers and is still live gets the reset. In any other case the method goes
    // straight to rebuilding the configuration.
    if (NT_SUCCESS(getPortStatus(flags)) && (flags & kEnabledAndConnected) == kEnabledAndConnected) {
        resetPort();
        sleepMilliseconds(kPortSettlingMs);
        getPortStatus(flags);
    }
    // Reached on both paths, so the device gets 40 ms in all after a reset and 20 ms without one.
    sleepMilliseconds(kPortSettlingMs);
    unconfigureDevice();
    getPortStatus(flags);
    return configureDevice(false);
}

NTSTATUS ZkKernelDevice::abortIsocPipes(const char* reason) const {
    // Tested before the stream is touched, so a call at a raised level changes nothing.
    if (!isPassiveLevel()) {
        return STATUS_INVALID_LEVEL;
    }
    m_pDevice->stopStreaming(false, reason);

    NTSTATUS status = STATUS_SUCCESS;
    for (const UsbEndpointRecord* pipe : {m_pDevice->mFeedbackPipe, m_pDevice->m_pcOutPipeKeepAlive,
                                          m_pDevice->m_pcInPipeIsoc, m_pDevice->m_pcOutPipe}) {
        // An endpoint the device lacks, or one that has no handle, gets no request and counts as a
        // success.
        const bool isOpen = pipe != nullptr && pipe->pipeHandle != nullptr;
        status =
            isOpen ? USB::sendPipeRequest(URB_FUNCTION_ABORT_PIPE, pipe->pipeHandle, m_pLowerDriver) : STATUS_SUCCESS;
    }
    return status;
}
