// When the device streams and in which mode.

#include <algorithm>

#include "shared/notifications.h"
#include "shared/performance_modes.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/engine/zk_device_file.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_driver_sm.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

constexpr int32_t kPendingPollMs = 5;

// Lets the device play out what it holds before it is sent a request.
constexpr int32_t kSuspensionSettlingMs = 50;

}  // namespace

bool ZkDevice::startStream() {
    DbgPrint("USB: start stream\n");
    if (mDriverSM == nullptr) {
        return false;
    }

    // A stream that stopped without cancelling may still have requests on the bus, or a pass under way.
    m_bStreamingStarted = false;
    cancelAllRequests();
    mThreadBank.setRtsFunc(nullptr);
    StreamingSuspended = false;
    if (mpDMAAudioInBuffer == nullptr) {
        DbgPrint("mpDMAAudioInBuffer is NULL\n");
        return false;
    }

    // Not every start follows a configuration, and a digital clock may have changed the format during a suspension.
    updateSampleFormats();
    updateFramePattern();
    computeStreamBuffers(mStreamState, mDeviceSpecific);
    resetRings();
    resetRealTimePass();
    resetIsocStreams();
    stcNotify(STC_STREAM_STARTED, mStreamState.format.rate);
    const std::optional<StreamingMode> mode = mStreamPrepared ? chooseStreamingMode() : std::nullopt;
    return mode && startInMode(*mode);
}

void ZkDevice::resumeStream(const char* caller) {
    if (!startStream()) {
        DbgPrint("ZkDevice::resumeStream() the stream has not started again, from :%s\n", caller);
        mKernelDevice->onStreamNotResumed();
    }
}

// All positions start again from 0, so every client must wait for a new one.
void ZkDevice::resetRings() {
    for (ZkDeviceFile* file : ClientList::Walk(mAttachedFiles)) {
        file->m_bIsFileReady = false;
        file->initSharedMemory();
    }
    mAttachPending = true;

    AudioSM& captureRing = mDriverSM->captureRing();
    captureRing.clearRing();
    captureRing.initAudioSM(mStreamState.format.inChannels, mStreamState.format.rate);
    mLevelMeters.clear();
}

std::optional<ZkDevice::StreamingMode> ZkDevice::chooseStreamingMode() const {
    if (m_pcInPipeIsoc != nullptr && mBulkOutPipe != nullptr) {
        return StreamingMode{.service = rtsServiceIsocInBulkOut, .usesBulkPipes = true};
    }
    if (m_pcInPipeIsoc != nullptr && m_pcOutPipe != nullptr) {
        DbgPrint("PROCESSING ISOC IN + ISOC OUT");
        return StreamingMode{.service = rtsServiceIsocInIsocOut};
    }
    if (m_pcInPipeIsoc != nullptr) {
        DbgPrint("PROCESSING ISOC IN");
        return StreamingMode{.service = rtsServiceIsocIn};
    }
    if (m_pcOutPipe != nullptr && mBulkInPipe != nullptr) {
        DbgPrint("MIXED PROCESSING ISOC OUT and BULK IN");
        return StreamingMode{.service = rtsServiceIsocOutBulkIn, .usesBulkPipes = true};
    }
    if (m_pcOutPipe != nullptr) {
        DbgPrint("PROCESSING ISOC OUT");
        return StreamingMode{.outputOnly = true};
    }
    if (mBulkInPipe != nullptr || mBulkOutPipe != nullptr) {
        DbgPrint("PROCESSING rtsServiceBulkOutBulkIn");
        return StreamingMode{.service = rtsServiceBulkOutBulkIn, .usesBulkPipes = true};
    }
    return std::nullopt;
}

// The gate opens last, so that the thread cannot replace a request while the first ones are still being sent.
bool ZkDevice::startInMode(const StreamingMode& mode) {
    if ((mode.usesBulkPipes && !startBulkStreaming()) || !primeIsocRequests(mode.outputOnly)) {
        // One direction may have begun already.
        stopStreaming(true, "ZkDevice::startInMode");
        return false;
    }
    startMidiPort();
    if (mode.service != nullptr) {
        mThreadBank.setRtsFunc(mode.service);
    }
    mRealTimeGate.open();
    mThreadBank.wakeIfRequestsWait();
    // This takes longer than the first requests last, so the thread must be serving them by now.
    mMidiPort.sendOemPortSettings();
    return true;
}

void ZkDevice::stopStreaming(bool bStopRequests, const char* caller) {
    DbgPrint("ZkDevice::stopStream() bStopRequests:%d from :%s\n", bStopRequests, caller);
    mThreadBank.setRtsFunc(nullptr);
    m_bStreamingStarted = false;
    if (!bStopRequests) {
        return;
    }
    if (!isPassiveLevel()) {
        DbgPrint("ZkDevice::stopStreaming() - invalid IRQ Level %d", KeGetCurrentIrql());
    }
    cancelAllRequests();
}

bool ZkDevice::suspendStreaming() {
    if (!isStreaming()) {
        return false;
    }
    if (!isPassiveLevel()) {
        DbgPrint("ZkDevice::suspendStreaming() - invalid IRQ Level %d", KeGetCurrentIrql());
        return false;
    }
    StreamingSuspended = true;
    m_bStreamingStarted = false;
    mThreadBank.setRtsFunc(nullptr);
    cancelAllRequests();
    sleepMs(kSuspensionSettlingMs);
    return true;
}

// With the gate closed nothing submits a request any more, so one round of cancelling reaches them all.
void ZkDevice::cancelAllRequests() {
    mRealTimeGate.close();
    stopMidiPort();
    cancelBulkRequests();
    const auto streams = isocStreams();
    for (IsocStream* stream : streams) {
        stream->pool.cancelPending(*mKernelDevice);
    }
    while (isPassiveLevel() && std::ranges::any_of(streams, &ZkIsocRBPool::anyPending, &IsocStream::pool)) {
        sleepMs(kPendingPollMs);
    }
}

// Nothing else would tell the clients: they would wait for their next period for ever. Told, an ASIO host starts over,
// and its start asks the device again.
NTSTATUS ZkDevice::resumeAudio(const char* caller) {
    const NTSTATUS status = startAudio();
    if (!NT_SUCCESS(status) && !mChangingFormat) {
        DbgPrint("ZkDevice::resumeAudio() the stream has not started again, from :%s\n", caller);
        mKernelDevice->onStreamNotResumed();
    }
    return status;
}

NTSTATUS ZkDevice::attachFile(ZkDeviceFile* file) {
    if (mNoFormatFits) {
        DbgPrint("ZkDevice::attachFile refused: no format of the device fits either direction\n");
        return kNoFormatFitsStatus;
    }
    // After a configuration that failed, the client would wait for its first period for ever.
    if (!mStreamPrepared) {
        return STATUS_DEVICE_NOT_READY;
    }
    if (!mAttachedFiles.push(file)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Only now, or a pass could clear the flag without having seen the file.
    mAttachPending = true;
    mAttachedFileCounter.increment();
    // Not only for the first client: a stream that has stopped may have left others attached.
    const NTSTATUS status = startAudio();
    if (!NT_SUCCESS(status)) {
        detachFile(file);
    }
    return status;
}

void ZkDevice::detachFile(ZkDeviceFile* file) {
    if (mAttachedFiles.remove(file)) {
        mAttachedFileCounter.decrement();
    }
}

void ZkDevice::deviceUnplugged() {
    stopStreaming(true, "ZkDevice::deviceUnplugged");
    for (ZkDeviceFile* file : mOpenFiles) {
        file->releaseSharedMemory();
    }
}

void ZkDevice::onHardwareDeviceFailure(NTSTATUS status) {
    if (mKernelDevice->mDriverSetupActive != 0) {
        DbgPrint("ZkDevice::onHardwareDeviceFailure - ignore during installation\n");
        return;
    }
    // That the device is gone explains every later failure, so that status stays.
    NTSTATUS stored = mHardwareFailureStatus;
    while (stored != STATUS_DEVICE_NOT_CONNECTED && !mHardwareFailureStatus.compare_exchange_weak(stored, status)) {
    }
    mbDeviceHardwareFailure = true;
}
