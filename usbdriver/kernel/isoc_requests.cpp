// The transport below the isochronous streams: sends their requests to the USB stack and sorts out how they came back.
// Everything but the cancellation works at up to DISPATCH_LEVEL.

#include <algorithm>
#include <array>

#include "shared/kernel/irp.h"
#include "shared/unaligned.h"
#include "shared/vendor_interfaces.h"
#include "usbdriver/engine/zk_device.h"
#include "usbdriver/engine/zk_device_file.h"
#include "usbdriver/kernel/usb_request.h"
#include "usbdriver/kernel/wait.h"
#include "usbdriver/kernel/zk_kernel_device.h"

namespace {

constexpr uint32_t kFeedbackSampleCountMask = 0xFF;
constexpr uint32_t kThreeByteMask = 0xFFFFFF;

constexpr int32_t kCancelledWaitMs = 50;
// The request was already on its way back, or is in hands that cannot cancel it.
constexpr int32_t kUncancelledWaitMs = 100;

bool hasUnansweredPacket(const IRP& irp, const ZkIsocRB& block) {
    const auto isUnanswered = [](const USBD_ISO_PACKET_DESCRIPTOR& packet) {
        return packet.Status == USBD_STATUS_DEV_NOT_RESPONDING;
    };
    return irp.IoStatus.Status == STATUS_UNSUCCESSFUL && std::ranges::any_of(block.packets(), isUnanswered);
}

// The opening and the end that all completion routines share. The block is released last of all, because a stop takes
// that as the sign that the routine is through with the audio device.
class Completion {
public:
    // The name of an input routine makes a failure of the device stop the stream.
    Completion(IRP* irp, void* context, const char* inputRoutine = nullptr)
        : mIrp(*irp),
          mBlock(*static_cast<ZkIsocRB*>(context)),
          mKernelDevice(*mBlock.context()),
          mIsOurs(mKernelDevice.m_pThis == &mKernelDevice),
          mIsAwaited(mIsOurs && irp->Cancel != FALSE && mKernelDevice.mbCancelling),
          mIsRoutine(mIsOurs && !reportLateness() && !reportFailure(inputRoutine) && !mIsAwaited) {
        if (mIsOurs) {
            mBlock.noteCompletion(irp->IoStatus.Status);
        }
    }

    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    ~Completion() {
        if (!mIsOurs) {
            return;
        }
        mBlock.release();
        if (mIsAwaited) {
            KeSetEvent(&mKernelDevice.m_cCancelEvent, IO_NO_INCREMENT, FALSE);
        }
        mKernelDevice.ioDecrement();
    }

    // Whether the stream goes on after this request. One that the stack refused within the call goes on like one that
    // failed later: its stretch is silence and it is replaced. A stack that refuses them all breaks the stream, as the
    // streams' own limits on how far ahead they may run and how many blocks they have see to.
    bool continuesStream() const { return mIsRoutine && !isCancelled(); }

    // By somebody else than the stream's own stop, as when the pipe is aborted.
    bool isCancelled() const { return mIsRoutine && mIrp.IoStatus.Status == STATUS_CANCELLED; }

    // For input requests: as continuesStream(), but a device that does not answer has failed.
    bool bringsInput() const {
        if (mIsRoutine && hasUnansweredPacket(mIrp, mBlock)) {
            device().onHardwareDeviceFailure(USBD_STATUS_DEV_NOT_RESPONDING);
            return false;
        }
        return continuesStream();
    }

    ZkIsocRB& block() const { return mBlock; }
    ZkDevice& device() const { return *mKernelDevice.m_pDevice; }

private:
    // A stack refuses a request whose start frame lies further from the bus's than it schedules, and may answer with
    // the status of a malformed request. The URB's own status tells that apart from a device that has failed.
    bool reportLateness() const {
        const URB& urb = *mBlock.getUrb();
        if (urb.UrbHeader.Status != USBD_STATUS_BAD_START_FRAME) {
            return false;
        }
        device().onStartFrameRefused(urb.UrbIsochronousTransfer.StartFrame);
        return true;
    }

    bool reportFailure(const char* inputRoutine) const {
        const NTSTATUS status = mIrp.IoStatus.Status;
        if (status != STATUS_DEVICE_NOT_CONNECTED && status != STATUS_INVALID_PARAMETER) {
            return false;
        }
        device().onHardwareDeviceFailure(status);
        if (inputRoutine != nullptr) {
            device().stopStreaming(false, inputRoutine);
            mKernelDevice.m_cWorkThread.post(WORK_STOP_STREAM_AFTER_HW_ERROR);
        }
        return true;
    }

    const IRP& mIrp;
    ZkIsocRB& mBlock;
    ZkKernelDevice& mKernelDevice;
    const bool mIsOurs;
    const bool mIsAwaited;
    const bool mIsRoutine;
};

NTSTATUS NTAPI isocReadComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    const Completion completion(irp, context, "isocReadComplete");
    if (completion.bringsInput()) {
        completion.device().onIsocInComplete();
        completion.device().threadBank().wakeThread();
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS NTAPI isocWriteComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    const Completion completion(irp, context);
    if (completion.continuesStream()) {
        completion.device().onIsocOutComplete();
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS NTAPI isocWritePureComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    const Completion completion(irp, context);
    if (completion.continuesStream()) {
        completion.device().onIsocOutPureComplete();
        completion.block().finishProcessing();
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS NTAPI keepAliveComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    const Completion completion(irp, context);
    if (completion.continuesStream()) {
        completion.device().onKeepAliveComplete();
        completion.block().finishProcessing();
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A class value of the wrong length, or none, is passed on as 0, which no device can mean.
void reportFeedback(ZkDevice& device, const ZkIsocRB& block) {
    std::array<uint32_t, kMaxPacketsPerRequest> values{};
    size_t count = 0;
    uint32_t badPackets = 0;
    const uint32_t expected = device.feedbackPacketBytes();
    const bool isClassFeedback = device.hasClassFeedback();
    for (const USBD_ISO_PACKET_DESCRIPTOR& packet : block.packets()) {
        uint32_t value = loadUnaligned<uint32_t>(block.getBuffer() + packet.Offset);
        const uint32_t length = block.receivedBytes(packet);
        if (isClassFeedback) {
            value = length == expected ? value & (expected == sizeof(value) ? ~0U : kThreeByteMask) : 0;
        } else if (length == 0) {
            // An empty packet leaves an earlier request's value in the buffer.
            value &= ~kFeedbackSampleCountMask;
        }
        values[count++] = value;
        badPackets += length != expected ? 1 : 0;
    }
    device.onFeedbackComplete(block.startFrame(), std::span(values).first(count), badPackets);
}

NTSTATUS NTAPI isocReadFeedbackComplete(DEVICE_OBJECT* /*deviceObject*/, IRP* irp, void* context) {
    const Completion completion(irp, context, "isocReadFeedbackComplete");
    if (completion.isCancelled()) {
        completion.device().stopStreaming(false, "isocReadFeedbackComplete");
    } else if (completion.bringsInput()) {
        reportFeedback(completion.device(), completion.block());
        completion.block().finishProcessing();
        completion.device().threadBank().wakeThread();
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

bool ZkKernelDevice::submitIsocIn(ZkIsocRB& block, uint32_t packets, const UsbEndpointRecord& pipe) {
    block.layOutInput(packets, pipe);
    return submitIsoc(block, pipe, isocReadComplete);
}

bool ZkKernelDevice::submitFeedbackIn(ZkIsocRB& block, uint32_t packets, const UsbEndpointRecord& pipe) {
    block.layOutInput(packets, pipe);
    return submitIsoc(block, pipe, isocReadFeedbackComplete);
}

bool ZkKernelDevice::submitIsocOut(ZkIsocRB& block, const UsbEndpointRecord& pipe) {
    return submitIsoc(block, pipe, isocWriteComplete);
}

bool ZkKernelDevice::submitIsocOut_Pure(ZkIsocRB& block, const UsbEndpointRecord& pipe) {
    return submitIsoc(block, pipe, isocWritePureComplete);
}

bool ZkKernelDevice::submitKeepAlive(ZkIsocRB& block, uint32_t packets, const UsbEndpointRecord& pipe) {
    std::array<uint32_t, kMaxPacketsPerRequest> lengths{};
    lengths.fill(kKeepAlivePacketSize);
    block.layOutOutput(std::span(lengths).first(packets), pipe);
    return submitIsoc(block, pipe, keepAliveComplete);
}

bool ZkKernelDevice::submitIsoc(ZkIsocRB& block, const UsbEndpointRecord& pipe, PIO_COMPLETION_ROUTINE routine) {
    if (m_pDevice->mbDeviceHardwareFailure || pipe.pipeHandle == nullptr) {
        block.release();
        return false;
    }
    // This also clears the cancel flag that the end of the last stream may have left.
    IRP* const irp = block.getIrp();
    IoReuseIrp(irp, STATUS_SUCCESS);
    setUrbRequest(irp, block.getUrb());
    block.setContext(this);
    setCompletionRoutine(irp, routine, &block);
    ioIncrement();
    // Whatever the stack answers, it completes the request, and the completion routine sees to it.
    IoCallDriver(m_pLowerDriver, irp);
    return true;
}

void ZkKernelDevice::cancelIsocRequest(ZkIsocRB& block) {
    if (!block.isPending() || !block.isAllocated()) {
        return;
    }
    KeClearEvent(&m_cCancelEvent);
    mbCancelling = true;
    const bool cancelled = IoCancelIrp(block.getIrp()) != FALSE;
    if (block.isPending()) {
        KeWaitForEvent(&m_cCancelEvent, cancelled ? kCancelledWaitMs : kUncancelledWaitMs, WaitId::CancelIsocRequest);
    }
    mbCancelling = false;
}

std::optional<uint32_t> ZkKernelDevice::getCurrentFrameNumber() const {
    if (m_pDevice->mbDeviceHardwareFailure || m_cBusInterface0.BusContext == nullptr ||
        m_cBusInterface0.QueryBusTime == nullptr) {
        return std::nullopt;
    }
    ULONG frame = 0;
    const NTSTATUS status = m_cBusInterface0.QueryBusTime(m_cBusInterface0.BusContext, &frame);
    if (!NT_SUCCESS(status)) {
        m_pDevice->onHardwareDeviceFailure(status);
        return std::nullopt;
    }
    return frame;
}

uint32_t ZkKernelDevice::serviceClients(const AudioSM& captureRing) {
    uint32_t smallestBuffer = ZkDevice::kLargestClientBuffer;
    const bool servedAdapter = m_cMmeLink.exchange(smallestBuffer);
    const ClientList::Walk clients(m_pDevice->attachedFiles());
    // The adapter needs no waking.
    if (servedAdapter && clients.size() <= 1) {
        return smallestBuffer;
    }
    for (ZkDeviceFile* file : clients) {
        if (file->m_bIsFileReady) {
            file->rtsCheckTrigger(captureRing, smallestBuffer);
        } else {
            // Its requests must be short before it joins.
            file->lowerToPeriod(smallestBuffer);
        }
    }
    return smallestBuffer;
}
