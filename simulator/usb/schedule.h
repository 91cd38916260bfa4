// The host controller's work for one device: its pipes, the frames in which their transfers travel, and the completion
// of requests at DISPATCH_LEVEL. Owned by a Connection.
//
// It needs no lock, since it is consistent whenever it calls the kernel. Its clock stops while there is nothing to do.
// On a machine of several processors the completions of one round are shared among them, each begun in turn, so that
// one may land while another's completion routine is in its midst.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <unordered_set>

#include "simulator/kernel/timer.h"
#include "simulator/usb/pipe.h"
#include "simulator/usb/usb_bus.h"

namespace sim {

inline constexpr Duration kFrameTime = std::chrono::milliseconds(1);
inline constexpr Duration kMicroframeTime = kFrameTime / kMicroframesPerFrame;

// Answers the status, for the dispatch routine to return.
NTSTATUS completeAtOnce(IRP* irp, NTSTATUS status);

class Schedule {
public:
    explicit Schedule(UsbPort& port);

    // --- Pipes ---

    void* newHandle();
    Pipe& openPipe(const USB_ENDPOINT_DESCRIPTOR& endpoint);
    Pipe& controlPipe() { return mControl; }
    // Null for what never was a handle. One that has been closed is a violation: Windows would crash.
    Pipe* findPipe(USBD_PIPE_HANDLE handle);
    bool fitsBandwidth() const;

    // These end the waiting transfers with the status. An abort's transfers may come back that much later than what
    // completes next, as Windows allows.
    void abort(Pipe& pipe, USBD_STATUS status, Duration lag = {});
    void abortAll(USBD_STATUS status);
    void closePipes(USBD_STATUS status);

    // --- Requests. Those that take one answer STATUS_PENDING. ---

    NTSTATUS submit(Pipe& pipe, const Transfer& transfer);
    // Completes the request after all that have ended before it.
    NTSTATUS completeSoon(IRP* irp, NTSTATUS status);
    NTSTATUS completeSoon(IRP* irp, URB* urb, USBD_STATUS status);

    bool holds(const URB* urb) const { return mInFlight.contains(urb); }
    size_t pendingTransfers(uint8_t endpoint) const;
    // Whether any pipe but the control pipe has a transfer that has not ended.
    bool hasPipeTransfers() const;
    bool isIdle() const { return !hasTransfers() && mEnded.empty() && mLagging.empty() && mCompleting == 0; }

    // Moves the data of the frames that have begun or ended by now.
    void catchUp();

private:
    struct Ended {
        IRP* irp = nullptr;
        const URB* urb = nullptr;
        NTSTATUS status = STATUS_SUCCESS;
        bool isCancellable = false;
    };

    static void onCancel(DEVICE_OBJECT* device, IRP* irp);
    void cancel(Pipe& pipe, const IRP* irp);
    bool hasTransfers() const;
    void beginFrame();
    void endFrame();
    void serveControlPipe();
    void collectEnded(Pipe& pipe);
    void end(const Pipe& pipe, Transfer& transfer, USBD_STATUS status);
    void queueCompletion(const Ended& ended);
    void queueLagging();
    void keepTicking();
    void service();
    void completeRound();

    UsbPort& mPort;
    Pipe mControl;
    std::list<Pipe> mPipes;
    uintptr_t mHandles = 0;
    uint32_t mFrame;
    bool mInFrame = false;
    Bytes mScratch;
    std::unordered_set<const URB*> mInFlight;
    std::deque<Ended> mEnded;
    // The first of mEnded that belong to the round under way, and those that some processor completes now.
    size_t mRoundLeft = 0;
    size_t mCompleting = 0;
    // Ended, but not to complete before their time.
    std::deque<std::pair<Time, Ended>> mLagging;
    Timer mFrameTimer;
    Timer mCompletionTimer;
    Timer mLagTimer;
    // Calls another processor to the round.
    Timer mHelperTimer;
};

}  // namespace sim
