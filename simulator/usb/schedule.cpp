/*
 * Moves one device's transfers frame by frame and hands the finished requests back. A submitted
 * transfer waits in its pipe until catchUp, walking from the last frame served to the current one,
 * finds it a result. It then passes to a queue, which timers empty in rounds. Because ended
 * transfers are queued and not completed on the spot, completion routines do not run inside
 * submit, an abort or a cancel routine.
 */
#include "simulator/usb/schedule.h"

#include <algorithm>

#include "simulator/kernel/machine.h"
#include "simulator/kernel/scheduler.h"

namespace sim {
namespace {

// Handles look like kernel addresses, and none is ever given out twice.
constexpr uintptr_t kFirstHandle = 0xFFFF'A000'0000'0000;

}  // namespace

// The status comes back from the parameter, because the IRP may no longer exist once
// IoCompleteRequest has run.
NTSTATUS completeAtOnce(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

Schedule::Schedule(UsbPort& port)
    : mPort(port),
      mFrame(currentUsbFrame()),
      mFrameTimer([this] { service(); }),
      mCompletionTimer([this] { service(); }),
      mLagTimer([this] { queueLagging(); }),
      mHelperTimer([this] { completeRound(); }) {}

// --- Pipes ---

void* Schedule::newHandle() {
    // Handles are consecutive, so findPipe can tell with one comparison whether a value was ever
    // given out.
    return reinterpret_cast<void*>(kFirstHandle + mHandles++);
}

Pipe& Schedule::openPipe(const USB_ENDPOINT_DESCRIPTOR& endpoint) {
    Pipe& pipe = mPipes.emplace_back(pipeFor(endpoint, mPort.device().speed()));
    pipe.handle = newHandle();
    return pipe;
}

Pipe* Schedule::findPipe(USBD_PIPE_HANDLE handle) {
    const auto found = std::ranges::find(mPipes, handle, &Pipe::handle);
    if (found != mPipes.end()) {
        return &*found;
    }
    // The unsigned subtraction wraps to a huge value for anything below the first handle. After
    // three handles, offsets 0 to 2 trip this check unless an open pipe has them, while null or
    // offset 3 gives a null pipe.
    require(reinterpret_cast<uintptr_t>(handle) - kFirstHandle >= mHandles,
            "a URB named a pipe of a configuration that is no longer selected");
    return nullptr;
}

// Periodic transfers may have 90 % of a full-speed frame, and 80 % of a microframe.
bool Schedule::fitsBandwidth() const {
    // Each pipe but a bulk one counts with its whole packet size. At full speed, sizes 1000 and
    // 350 just fit, while 1000 and 400 do not.
    constexpr uint32_t kFullSpeedBytes = 1350;
    constexpr uint32_t kHighSpeedBytes = 6000;
    uint32_t bytes = 0;
    for (const Pipe& pipe : mPipes) {
        bytes += pipe.type == TransferType::Bulk ? 0 : pipe.packetSize;
    }
    return bytes <= (mPort.device().speed() == Speed::High ? kHighSpeedBytes : kFullSpeedBytes);
}

void Schedule::abort(Pipe& pipe, USBD_STATUS status, Duration lag) {
    // Transfers that finished in frames already past keep their own result and are not aborted.
    catchUp();
    for (Transfer& transfer : pipe.transfers) {
        if (lag == Duration{}) {
            end(pipe, transfer, status);
            continue;
        }
        // Only the completion is put off. Until it happens the URB stays in mInFlight, so it
        // cannot be submitted again.
        reportResult(pipe, transfer, status);
        mLagging.emplace_back(machine().now() + lag, Ended{transfer.irp, transfer.urb, toNtStatus(status), true});
    }
    pipe.transfers.clear();
    if (!mLagging.empty() && !mLagTimer.isSet()) {
        mLagTimer.setAt(mLagging.front().first);
    }
}

void Schedule::abortAll(USBD_STATUS status) {
    abort(mControl, status);
    for (Pipe& pipe : mPipes) {
        abort(pipe, status);
        pipe.halted = false;
    }
    // Without this the next catchUp would end a frame that was given up here.
    mInFrame = false;
    mFrameTimer.cancel();
}

// Control transfers outlive a configuration, but not the device.
void Schedule::closePipes(USBD_STATUS status) {
    if (status == USBD_STATUS_DEVICE_GONE) {
        abortAll(status);
    }
    for (Pipe& pipe : mPipes) {
        abort(pipe, status);
    }
    // Destroys the pipes, so references to them end here, and findPipe treats their handles as
    // violations from now on.
    mPipes.clear();
}

// --- Requests ---

NTSTATUS Schedule::submit(Pipe& pipe, const Transfer& transfer) {
    IRP* const irp = transfer.irp;
    IoMarkIrpPending(irp);
    transfer.urb->UrbHeader.Status = USBD_STATUS_PENDING;
    mInFlight.insert(transfer.urb);
    mPort.statistics().latePackets += enqueue(pipe, transfer, mFrame, mPort.faults().isochronousReadAheadFrames);
    // onCancel finds its schedule through this slot, so it is filled before the routine can be
    // called.
    irp->Tail.Overlay.DriverContext[0] = this;
    irp->CancelRoutine = onCancel;
    // An IRP cancelled before its routine was set gets no call to it, so the transfer is ended
    // here.
    if (irp->Cancel != FALSE) {
        cancel(pipe, irp);
    }
    keepTicking();
    return STATUS_PENDING;
}

NTSTATUS Schedule::completeSoon(IRP* irp, NTSTATUS status) {
    IoMarkIrpPending(irp);
    // No cancel routine was set for this IRP, so completeRound must not look for one.
    queueCompletion({irp, nullptr, status, false});
    return STATUS_PENDING;
}

NTSTATUS Schedule::completeSoon(IRP* irp, URB* urb, USBD_STATUS status) {
    urb->UrbHeader.Status = status;
    return completeSoon(irp, toNtStatus(status));
}

size_t Schedule::pendingTransfers(uint8_t endpoint) const {
    const auto found = std::ranges::find(mPipes, endpoint, &Pipe::endpoint);
    if (found != mPipes.end()) {
        return found->transfers.size();
    }
    return endpoint == mControl.endpoint ? mControl.transfers.size() : 0;
}

// Entered with the cancel spin lock held. It ends the transfer but leaves the IRP to
// completeRound, and finds nothing if the transfer has already ended.
void Schedule::onCancel(DEVICE_OBJECT* /*device*/, IRP* irp) {
    Schedule& schedule = *static_cast<Schedule*>(irp->Tail.Overlay.DriverContext[0]);
    schedule.catchUp();
    schedule.cancel(schedule.mControl, irp);
    for (Pipe& pipe : schedule.mPipes) {
        schedule.cancel(pipe, irp);
    }
    IoReleaseCancelSpinLock(irp->CancelIrql);
}

void Schedule::cancel(Pipe& pipe, const IRP* irp) {
    const auto found = std::ranges::find(pipe.transfers, irp, &Transfer::irp);
    if (found != pipe.transfers.end()) {
        end(pipe, *found, USBD_STATUS_CANCELED);
        pipe.transfers.erase(found);
    }
}

// --- Frames ---

bool Schedule::hasPipeTransfers() const {
    return std::ranges::any_of(mPipes, [](const Pipe& pipe) { return !pipe.transfers.empty(); });
}

bool Schedule::hasTransfers() const {
    return !mControl.transfers.empty() ||
           std::ranges::any_of(mPipes, [](const Pipe& pipe) { return !pipe.transfers.empty(); });
}

// Goes one frame at a time while transfers wait, and jumps to the present once none do. From frame
// 10 to 13, with a transfer that ends in frame 11, it begins and ends 11 and then skips to 13.
// Comparing with != lets the frame number wrap past zero.
void Schedule::catchUp() {
    const uint32_t now = currentUsbFrame();
    while (mFrame != now) {
        if (mInFrame) {
            endFrame();
        }
        serveControlPipe();
        mInFrame = hasTransfers();
        mFrame = mInFrame ? mFrame + 1 : now;
        if (mInFrame) {
            beginFrame();
        }
    }
}

void Schedule::beginFrame() {
    mPort.device().beginFrame(mFrame);
    for (Pipe& pipe : mPipes) {
        // OUT data leaves as the frame begins. IN data is fetched in endFrame, after the device
        // has had the whole frame.
        if (!pipe.isIn()) {
            readAhead(pipe, mFrame + mPort.faults().isochronousReadAheadFrames);
            moveData(pipe, mPort.device(), mFrame, mScratch);
            collectEnded(pipe);
        }
    }
}

void Schedule::endFrame() {
    mPort.device().endFrame();
    for (Pipe& pipe : mPipes) {
        if (pipe.isIn()) {
            moveData(pipe, mPort.device(), mFrame, mScratch);
        }
        closeFrame(pipe, mFrame);
        collectEnded(pipe);
    }
}

void Schedule::serveControlPipe() {
    moveData(mControl, mPort.device(), mFrame, mScratch);
    collectEnded(mControl);
}

void Schedule::collectEnded(Pipe& pipe) {
    // Stops at the first transfer without a result, so those of one pipe come back in the order
    // sent.
    while (!pipe.transfers.empty() && pipe.transfers.front().result) {
        end(pipe, pipe.transfers.front(), *pipe.transfers.front().result);
        pipe.transfers.pop_front();
    }
}

// Leaves the transfer in its pipe; the caller removes it afterwards.
void Schedule::end(const Pipe& pipe, Transfer& transfer, USBD_STATUS status) {
    reportResult(pipe, transfer, status);
    queueCompletion({transfer.irp, transfer.urb, toNtStatus(status), true});
}

void Schedule::queueCompletion(const Ended& ended) {
    mEnded.push_back(ended);
    if (!mCompletionTimer.isSet()) {
        mCompletionTimer.setAt(machine().now() + kMicroframeTime);
    }
}

void Schedule::queueLagging() {
    while (!mLagging.empty() && mLagging.front().first <= machine().now()) {
        queueCompletion(mLagging.front().second);
        mLagging.pop_front();
    }
    if (!mLagging.empty()) {
        mLagTimer.setAt(mLagging.front().first);
    }
}

void Schedule::keepTicking() {
    if (!mFrameTimer.isSet() && (mInFrame || hasTransfers())) {
        // Picks the next frame boundary, strictly later than now: both 3.0 ms and 3.4 ms give 4
        // ms.
        mFrameTimer.setAt((machine().now() / kFrameTime + 1) * kFrameTime);
    }
}

// What a completion routine submits and ends at once waits for the next round, as it would for the next interrupt.
void Schedule::service() {
    catchUp();
    keepTicking();
    // catchUp may have just set this timer, but the round below takes what it queued.
    mCompletionTimer.cancel();
    // A nonzero count means that another processor's round is under way, and this call helps to
    // finish it.
    if (mRoundLeft == 0) {
        mRoundLeft = mEnded.size();
    }
    completeRound();
    // A round that another processor had begun leaves what has ended since for the next.
    if (mEnded.size() > mRoundLeft && !mCompletionTimer.isSet()) {
        mCompletionTimer.setAt(machine().now() + kMicroframeTime);
    }
    if (mPort.device().takeReplugRequest()) {
        mPort.cycle();
    }
}

// Each completion leaves the queue before it begins, since another processor may take the next meanwhile.
void Schedule::completeRound() {
    while (mRoundLeft > 0) {
        const Ended ended = mEnded.front();
        mEnded.pop_front();
        --mRoundLeft;
        ++mCompleting;
        if (mRoundLeft > 0 && scheduler().hasSeveralProcessors()) {
            mHelperTimer.setAt(machine().now());
        }
        // Taking the routine away keeps a later cancellation from calling onCancel. If it was gone
        // already, onCancel may still be using the IRP, and passing through the lock waits until
        // it has finished.
        if (ended.isCancellable && std::exchange(ended.irp->CancelRoutine, nullptr) == nullptr) {
            // Another thread may be on its way to the cancel routine, with the lock held.
            KIRQL irql = DISPATCH_LEVEL;
            IoAcquireCancelSpinLock(&irql);
            IoReleaseCancelSpinLock(irql);
        }
        // Comes before the completion, whose routine may submit the same URB again.
        mInFlight.erase(ended.urb);
        completeAtOnce(ended.irp, ended.status);
        --mCompleting;
    }
}

}  // namespace sim
