// The WDM adapter's requests, and its coming and going as a real-time client.
#include <bit>

#include "shared/kernel/irp.h"
#include "shared/mme_protocol.h"
#include "shared/versions.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/engine/zk_device_file.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_driver_sm.h"
#include "usbdriver/kernel/zk_kernel_device.h"
#include "usbdriver/kernel/zk_sub_device_extension.h"

namespace {

constexpr int32_t kLockRetryMs = 200;

// Keeps attaching, detaching and changing the format apart. It is tried for as long as there is a point in having it.
class BridgeLock {
public:
    template <typename Condition>
    BridgeLock(InterlockedCounter& lock, bool wait, Condition isStillWanted) {
        while (isStillWanted()) {
            if (lock.increment() == 1) {
                mHeld = &lock;
                return;
            }
            lock.decrement();
            if (!wait) {
                return;
            }
            ZkDevice::sleepMs(kLockRetryMs);
        }
    }
    BridgeLock(const BridgeLock&) = delete;
    BridgeLock& operator=(const BridgeLock&) = delete;
    ~BridgeLock() {
        if (mHeld != nullptr) {
            mHeld->decrement();
        }
    }

    explicit operator bool() const { return mHeld != nullptr; }

private:
    InterlockedCounter* mHeld = nullptr;
};

constexpr NTSTATUS statusOf(bool accepted) {
    return accepted ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

}  // namespace

void ZkKernelDevice::initMmeLink() {
    m_cMmeLink.init(m_pDriverSM != nullptr ? m_pDriverSM->shared() : nullptr);
}

NTSTATUS ZkKernelDevice::onMmeRequest(const IO_STACK_LOCATION* stack, IRP* irp) {
    const IoReference reference(*this);
    const ULONG command = stack->Parameters.DeviceIoControl.IoControlCode;

    // An adapter that says goodbye is about to be freed, so it is forgotten whatever the answer will be.
    if (command == MME_DISCONNECT) {
        disconnectMmeClient();
    }
    const ZkSubDeviceExtension* child = m_pWdmChild;
    if (child == nullptr || child->isRemoved()) {
        return completeIrp(irp, STATUS_DEVICE_REMOVED);
    }
    if (!child->isStarted()) {
        return completeIrp(irp, STATUS_INVALID_DEVICE_STATE);
    }
    return completeIrp(irp, runMmeCommand(command, static_cast<MMEConnectRecord*>(irp->UserBuffer)));
}

NTSTATUS ZkKernelDevice::runMmeCommand(ULONG command, MMEConnectRecord* record) {
    switch (command) {
    case MME_CONNECT:
        return record != nullptr ? connectMmeClient(*record) : STATUS_INVALID_PARAMETER;
    case MME_DISCONNECT:
        return STATUS_SUCCESS;
    case MME_ATTACH: {
        const KernelDispatchLock lock(*this);
        StreamFormat format = *m_pDevice->getStreamFormat();
        attachMmeClient(format);
        return STATUS_SUCCESS;
    }
    case MME_ATTACH_FORMAT: {
        const KernelDispatchLock lock(*this);
        return record != nullptr ? statusOf(attachMmeClient(record->format)) : STATUS_INVALID_PARAMETER;
    }
    case MME_SET_FORMAT: {
        if (record == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        const KernelDispatchLock lock(*this);
        const bool accepted = setMmeFormat(record->format);
        record->format = *m_pDevice->getStreamFormat();
        return statusOf(accepted);
    }
    case MME_TIMED_ATTACH:
        m_cWorkThread.post(WORK_TIMED_CALL_ATTACH_MME);
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// An adapter of another version is told by the null pointers.
NTSTATUS ZkKernelDevice::connectMmeClient(MMEConnectRecord& record) {
    record.attached = false;
    if (record.version != ZK_INTERFACE_VERSION) {
        record.descriptionTable = nullptr;
        record.streamState = nullptr;
        return STATUS_SUCCESS;
    }
    if (m_cMmeLink.isAttached()) {
        disconnectMmeClient();
    }
    record.vendorId = m_pDevice->deviceId().idVendor;
    record.productId = m_pDevice->deviceId().idProduct;
    record.descriptionTable = getDeviceDescriptionTable();
    record.streamState = &m_pDevice->mStreamState;
    record.format = *m_pDevice->getStreamFormat();
    m_cMmeLink.connect(record);
    return STATUS_SUCCESS;
}

// The callbacks go first, so the adapter does not hear of its own detach.
void ZkKernelDevice::disconnectMmeClient() {
    m_cMmeLink.disconnect();
    const KernelDispatchLock lock(*this);
    detachMmeClient(/*release=*/false, /*wait=*/true);
}

bool ZkKernelDevice::acceptsMmeClient() const {
    return isUsable() && m_pWdmChild != nullptr && m_cMmeLink.canAttach() && !isUpdatingFirmware() &&
           !m_pDevice->mbDeviceHardwareFailure;
}

bool ZkKernelDevice::attachMmeClient(StreamFormat& format) {
    const BridgeLock lock(m_cMmeLock, /*wait=*/true, [this] { return acceptsMmeClient() && !m_cMmeLink.isAttached(); });
    if (!lock) {
        return acceptsMmeClient();
    }

    // With all entries taken the client goes without notifications, which it does not need.
    KeFile* keFile = m_pDriverSM->fileCreate();
    ZkDeviceFile* file = m_pDevice->createDeviceFile(keFile);
    if (file != nullptr) {
        file->mOwnPlaybackLead = kMmePlaybackLeadFrames;
    }
    if (file == nullptr || !startMmeClient(*file, format)) {
        closeMmeClient(file, keFile);
        return false;
    }
    format = *m_pDevice->getStreamFormat();
    m_cMmeLink.beginAttachment(*file);
    return true;
}

bool ZkKernelDevice::startMmeClient(ZkDeviceFile& file, const StreamFormat& format) {
    if (!NT_SUCCESS(m_pDevice->setChannels(format))) {
        return false;
    }
    m_cMmeLink.resetClientSM();
    return NT_SUCCESS(
        file.attach({.enable = 1, .address = std::bit_cast<uint64_t>(m_cMmeLink.clientSM())}, KernelMode));
}

void ZkKernelDevice::closeMmeClient(ZkDeviceFile* file, KeFile* keFile) const {
    if (file != nullptr) {
        m_pDevice->closeDeviceFile(file);
    }
    if (keFile != nullptr) {
        m_pDriverSM->fileClose(keFile);
    }
}

bool ZkKernelDevice::detachMmeClient(bool release, bool wait) {
    const BridgeLock lock(m_cMmeLock, wait, [this] { return m_pWdmChild != nullptr; });
    if (!lock) {
        return m_pWdmChild == nullptr;
    }
    if (release) {
        m_cMmeLink.controlNotify(MME_CTL_RELEASE);
    }
    if (m_cMmeLink.isAttached()) {
        ZkDeviceFile* file = m_cMmeLink.endAttachment();
        closeMmeClient(file, file->keFile());
    }
    if (release) {
        m_cMmeLink.disconnect();
    }
    return true;
}

// System sound never changes the format under another client.
bool ZkKernelDevice::setMmeFormat(StreamFormat& format) {
    const BridgeLock lock(m_cMmeLock, /*wait=*/true, [this] {
        return acceptsMmeClient() && m_pDevice->getAttachedFileCount() <= (m_cMmeLink.isAttached() ? 1 : 0);
    });
    if (!lock || !NT_SUCCESS(m_pDevice->setChannels(format))) {
        return false;
    }
    format = *m_pDevice->getStreamFormat();
    // An idle device may not have been told its rate yet, so a bare start of the stream would not do.
    return NT_SUCCESS(m_pDevice->startAudio());
}
