// The MIDI child as the USB device of a MIDI class driver.
#include "shared/kernel/irp.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"
#include "usbdriver/kernel/zk_sub_device_extension.h"

namespace {

// About as long as a restart of the device takes.
constexpr int32_t kRestartWaitMs = 1000;

// Class drivers look at either status.
NTSTATUS completeUrb(IRP* irp, URB& urb, NTSTATUS status) {
    urb.UrbHeader.Status = NT_SUCCESS(status) ? USBD_STATUS_SUCCESS : USBD_STATUS_INVALID_PARAMETER;
    return completeIrp(irp, status);
}

}  // namespace

NTSTATUS ZkKernelDevice::dispatchMidiChild(const IO_STACK_LOCATION* stack, IRP* irp) {
    const IoReference reference(*this);
    const ZkSubDeviceExtension* child = m_pMidiChild;
    if (const NTSTATUS refusal = midiChildState(child); !NT_SUCCESS(refusal)) {
        return completeIrp(irp, refusal);
    }

    void* argument = stack->Parameters.Others.Argument1;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case kMidiClientConnect:
        return completeIrp(irp, connectMidiClient(*irp));
    case IOCTL_INTERNAL_USB_RESET_PORT:
        // The port belongs to the audio stream too.
        return completeIrp(irp, STATUS_SUCCESS);
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS:
        if (argument != nullptr) {
            *static_cast<ULONG*>(argument) = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
            return completeIrp(irp, STATUS_SUCCESS);
        }
        break;
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
        if (argument != nullptr) {
            return submitMidiUrb(*child, irp, *static_cast<URB*>(argument));
        }
        break;
    default:
        break;
    }
    return completeIrp(irp, STATUS_INVALID_PARAMETER);
}

NTSTATUS ZkKernelDevice::midiChildState(const ZkSubDeviceExtension* child) {
    if (child == nullptr || child->isRemoved()) {
        return STATUS_DEVICE_REMOVED;
    }
    if (child->isStarted()) {
        return STATUS_SUCCESS;
    }
    return child->isPoweredDown() ? STATUS_POWER_STATE_INVALID : STATUS_INVALID_DEVICE_STATE;
}

NTSTATUS ZkKernelDevice::submitMidiUrb(const ZkSubDeviceExtension& child, IRP* irp, URB& urb) {
    const std::optional<NTSTATUS> status = VirtualMidiInterface::View(mMidiInterface).answer(urb);
    return status ? completeUrb(irp, urb, *status) : forwardMidiUrb(child, irp, urb);
}

NTSTATUS ZkKernelDevice::forwardMidiUrb(const ZkSubDeviceExtension& child, IRP* irp, URB& urb) {
    if (child.isBusy()) {
        if (!isPassiveLevel()) {
            return completeIrp(irp, STATUS_DEVICE_BUSY);
        }
        sleepMilliseconds(kRestartWaitMs);
    }

    // Held until the USB stack has the request, so that it never sees a handle of a configuration that is gone.
    const VirtualMidiInterface::View view(mMidiInterface);
    if (!isUsable()) {
        return completeIrp(irp, STATUS_NO_SUCH_DEVICE);
    }
    const std::optional<HandleSubstitution> substitution = view.substitutionFor(urb);
    if (!substitution) {
        return completeUrb(irp, urb, STATUS_INVALID_PARAMETER);
    }
    return mIrpPool.forward(irp, &urb, *substitution);
}

bool ZkKernelDevice::hasMidiPort() const {
    return m_pDevice->hasMidiPort();
}

void ZkKernelDevice::buildMidiPipeTable() {
    mMidiInterface.bind(m_pDevice->mConfiguration, m_pDevice->mMidiInterface);
}

// The pipes are about to be closed, and nothing may be pending on them then.
void ZkKernelDevice::clearMidiPipeTable() {
    mMidiInterface.unbind();
    cancelChildRequests();
}

void ZkKernelDevice::suspendMidiChild() const {
    if (m_pMidiChild != nullptr) {
        m_pMidiChild->suspend();
    }
}

void ZkKernelDevice::resumeMidiChild() const {
    if (m_pMidiChild != nullptr) {
        m_pMidiChild->resume();
    }
}
