// What the work thread does for each code.
#include <utility>

#include "usbdriver/engine/zk_device.h"
#include "usbdriver/kernel/control_request.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

// Time for an ASIO host, which hears of a broken stream too, to start its own first.
constexpr int32_t kResumeDelayMs = 200;
constexpr int32_t kResumeSettlingMs = 100;

constexpr int32_t kReplugRetries = 3;

}  // namespace

// The work was asked for some time ago, so this is asked under the lock.
bool ZkKernelDevice::acceptsDeferredWork() const {
    return isUsable() && !mbPoweredDown && !isUpdatingFirmware();
}

void ZkKernelDevice::onWorkItem(WorkCode code, void* context) {
    auto* self = static_cast<ZkKernelDevice*>(context);
    // The adapter's timer calls back for a resumption that is still owed, too.
    if (code == WORK_RESUME_MME || (code == WORK_TIMED_CALL_ATTACH_MME && self->takeOwedMmeResumption())) {
        self->resumeMmeClient();
        return;
    }
    const KernelDispatchLock lock(*self);
    if (code == WORK_CYCLE_PORT_AFTER_WAKE) {
        // The only way back from D3, so it is taken in every mode.
        if (!self->mbSurpriseRemoved && !self->mbRemoved) {
            self->cyclePort();
        }
    } else if (self->acceptsDeferredWork()) {
        self->runWorkItem(code);
    }
}

void ZkKernelDevice::runWorkItem(WorkCode code) {
    switch (code) {
    case WORK_TIMED_CALL_ATTACH_MME:
        DbgPrint("WORK_TIMED_CALL_ATTACH_MME \n");
        m_cMmeLink.controlNotify(MME_CTL_REATTACH);
        break;
    case WORK_RESET_MIDI_IN:
        if (m_pDevice->m_bStreamingStarted) {
            m_pDevice->mMidiPort.resetInPipe(true);
        }
        break;
    case WORK_RESET_MIDI_OUT:
        if (m_pDevice->m_bStreamingStarted) {
            m_pDevice->mMidiPort.resetOutPipe(true);
        }
        break;
    case WORK_RESTART_STREAM:
        if (m_pDevice->m_bStreamingStarted) {
            DbgPrint("WORK_RESTART_STREAM");
            m_pDevice->stopStreaming(true, "WORK_RESTART_STREAM");
            m_pDevice->resumeAudio("WORK_RESTART_STREAM");
        }
        break;
    case WORK_CALL_REPLUG:
        m_pDevice->stopStreaming(true, "WORK_CALL_REPLUG");
        sendVendorOrClassRequest(*this, {.request = kReplugRequest, .retries = kReplugRetries, .force = true});
        break;
    case WORK_STOP_STREAM_AFTER_HW_ERROR:
        DbgPrint("WORK_STOP_STREAM_AFTER_HW_ERROR\n");
        m_pDevice->stopStreaming(true, "WORK_STOP_STREAM_AFTER_HW_ERROR");
        break;
    default:
        break;
    }
}

void ZkKernelDevice::resumeMmeClient() {
    if (isUsable() && !m_pDevice->mbDeviceHardwareFailure) {
        sleepMilliseconds(kResumeDelayMs);
    }
    const KernelDispatchLock lock(*this);
    if (!acceptsDeferredWork() || m_pDevice->mbDeviceHardwareFailure) {
        return;
    }
    // A stream that another client has started again is joined as it is.
    if (!m_pDevice->m_bStreamingStarted && !prepareMmeResumption()) {
        retryMmeResumption();
        return;
    }
    StreamFormat format = *m_pDevice->getStreamFormat();
    if (attachMmeClient(format)) {
        m_cMmeLink.setFormat(format);
    } else {
        retryMmeResumption();
    }
}

bool ZkKernelDevice::takeOwedMmeResumption() {
    const KernelDispatchLock lock(*this);
    return std::exchange(mMmeResumptionOwed, false);
}

// A reconfiguration may fail for a moment, and then nothing else would bring system sound back while its stream runs.
void ZkKernelDevice::retryMmeResumption() {
    if (!acceptsDeferredWork() || m_pDevice->mbDeviceHardwareFailure || mMmeResumptionRetries == 0) {
        return;
    }
    --mMmeResumptionRetries;
    mMmeResumptionOwed = true;
    m_cMmeLink.controlNotify(MME_CTL_ARM_TIMER);
}

bool ZkKernelDevice::prepareMmeResumption() {
    DbgPrint("WORK_RESUME_MME 1 m_bStreamingStarted:%d\n", m_pDevice->m_bStreamingStarted.load());
    sleepMilliseconds(kResumeSettlingMs);
    DbgPrint("WORK_RESUME_MME 2 m_bStreamingStarted:%d\n", m_pDevice->m_bStreamingStarted.load());

    detachMmeClient(false, true);
    if (m_pDevice->mDeviceSpecific.mbKeepConfigurationOnResume) {
        return true;
    }
    unconfigureDevice();
    return NT_SUCCESS(configureDevice(false));
}
