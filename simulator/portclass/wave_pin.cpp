/*
 * Drives a wave-cyclic stream and moves its data between the cyclic buffer and the transfer
 * function. State changes, whether wanted by the client or forced by power, all go through
 * walkToWantedState, which makes them one step at a time. While the stream runs, the service group
 * calls RequestService, which reads the position and hands on the stretch passed since the last
 * call. Opening, closing and changes of state or format hold the card's control lock.
 */
#include "simulator/portclass/wave_pin.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "simulator/kernel/machine.h"

namespace sim {
namespace {

constexpr ULONG kWantedIntervalMs = 10;

// Called through the table, as Microsoft's compiler would: with a pointer for the result, which comes back.
void checkPhysicalAddressCall(IDmaChannel* channel) {
    constexpr size_t kSlot = 11;
    using Method = PHYSICAL_ADDRESS* (*)(IDmaChannel*, PHYSICAL_ADDRESS*);
    const Method method = (*reinterpret_cast<Method* const*>(channel))[kSlot];
    // The result starts as -1, so that a method which leaves it unwritten is found out.
    PHYSICAL_ADDRESS result = {.QuadPart = -1};
    require(method(channel, &result) == &result && result.QuadPart != -1,
            "IDmaChannel::PhysicalAddress does not return its result as Windows expects");
}

}  // namespace

WavePin::~WavePin() {
    // An exception that left the destructor would end the program, so a violation is reported here
    // instead.
    try {
        if (!machine().isHalted()) {
            close();
        }
    } catch (const Violation& found) {
        report(found);
    }
}

NTSTATUS WavePin::open(ULONG pinId, KSDATAFORMAT& format) {
    const SoundCard::ControlLock lock(mCard);
    if (!mCard.isStarted()) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    WavePort& port = mCard.wavePort();
    mIsCapture = port.pins()[pinId].KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
    mNode = &mCard.node();
    // The handle counts as opened before the miniport is called, so the failure path below must
    // close it again.
    machine().plugAndPlay().handleOpened(*mNode);

    const NTSTATUS status = port.miniport().NewStream(&mStream, nullptr, NonPagedPool, pinId, mIsCapture ? TRUE : FALSE,
                                                      &format, &mChannel, &mGroup);
    if (!NT_SUCCESS(status)) {
        require(mStream == nullptr && mChannel == nullptr && mGroup == nullptr, "a failed NewStream hands things out");
        machine().plugAndPlay().handleClosed(*mNode);
        return status;
    }
    mCard.pinOpened(*this);
    checkPhysicalAddressCall(mChannel);
    takeBuffer();
    // The group gets a plain pointer, as AddRef counts nothing here; close must remove it before
    // the pin dies.
    mGroup->AddMember(this);
    return status;
}

void WavePin::close() {
    if (!isOpen()) {
        return;
    }
    {
        const SoundCard::ControlLock lock(mCard);
        mWantedState = KSSTATE_STOP;
        // Stopping comes before the releases, since leaving RUN moves the last data through both
        // the stream and the channel.
        walkToWantedState();
        mGroup->RemoveMember(this);
        mCard.pinClosed(*this);
        release(mGroup);
        release(mChannel);
        release(mStream);
    }
    // Comes after the lock's scope, so a removal that waited for this handle does not find the pin
    // still holding the lock.
    machine().plugAndPlay().handleClosed(*mNode);
}

void WavePin::takeBuffer() {
    mIntervalMs = mStream->SetNotificationFreq(kWantedIntervalMs, &mFramingBytes);
    mBuffer = {static_cast<uint8_t*>(mChannel->SystemAddress()), mChannel->BufferSize()};
    require(mBuffer.data() != nullptr && mFramingBytes != 0 && mFramingBytes < mBuffer.size(),
            "a stream has no buffer, or a framing that does not fit it");
}

NTSTATUS WavePin::setFormat(KSDATAFORMAT& format) {
    const SoundCard::ControlLock lock(mCard);
    const NTSTATUS status = mStream->SetFormat(&format);
    // A new format can bring another buffer size and framing, so these are read again, and the
    // position with them.
    if (mState != KSSTATE_RUN && mChannel->SystemAddress() != nullptr) {
        takeBuffer();
        mStream->GetPosition(&mPosition);
    }
    return status;
}

void WavePin::setState(KSSTATE state) {
    const SoundCard::ControlLock lock(mCard);
    mWantedState = state;
    walkToWantedState();
}

void WavePin::setPowered(bool powered) {
    mPowered = powered;
    walkToWantedState();
}

void WavePin::walkToWantedState() {
    // Without power the goal is capped at PAUSE, but mWantedState is kept, so a stream that should
    // run does so again after waking.
    const KSSTATE goal = mPowered ? mWantedState : std::min(mWantedState, KSSTATE_PAUSE);
    while (mState != goal) {
        // From STOP to RUN this enters ACQUIRE, PAUSE and RUN in turn, and the same backwards.
        enter(static_cast<KSSTATE>(mState < goal ? mState + 1 : mState - 1));
    }
}

void WavePin::enter(KSSTATE state) {
    // The first frames wait in the buffer before the stream runs, and a stopped stream starts again at its beginning.
    if (mState == KSSTATE_ACQUIRE && state == KSSTATE_PAUSE && !mIsCapture) {
        transfer(0, static_cast<ULONG>(mBuffer.size()));
    }
    const KSSTATE previous = mState;
    // During the call mState is the higher of the two states. A notification that arrives while
    // the stream enters RUN is thus served, and on the way out RequestService below still sees RUN
    // and moves the final stretch.
    mState = std::max(previous, state);
    require(NT_SUCCESS(mStream->SetState(state)), "a stream refuses a change of state");
    if (previous == KSSTATE_RUN) {
        RequestService();
    }
    mState = state;
    if (state == KSSTATE_STOP) {
        mPosition = 0;
        mBytesMoved = 0;
    }
}

void WavePin::RequestService() {
    if (mState != KSSTATE_RUN) {
        return;
    }
    ULONG position = 0;
    require(NT_SUCCESS(mStream->GetPosition(&position)) && position < mBuffer.size(),
            "a stream's position lies outside its buffer");
    const auto size = static_cast<ULONG>(mBuffer.size());
    const ULONG from = std::exchange(mPosition, position);
    // Adding the size first keeps the unsigned difference from wrapping below zero. In a buffer of
    // 1000 bytes, going from 900 to 100 gives (100 + 1000 - 900) % 1000 = 200. An unchanged
    // position counts as no movement, so a full lap between two calls goes unseen.
    mBytesMoved += (position + size - from) % size;
    // A stretch that runs past the end is handed over in two pieces, each contiguous in the
    // buffer.
    if (position < from) {
        transfer(from, size);
        transfer(0, position);
    } else {
        transfer(from, position);
    }
}

void WavePin::transfer(ULONG from, ULONG to) {
    if (from == to) {
        return;
    }
    uint8_t* inBuffer = &mBuffer[from];
    std::vector<uint8_t> frames(to - from);
    if (mIsCapture) {
        mChannel->CopyFrom(frames.data(), inBuffer, to - from);
    }
    // Captured data must be copied before this call and data to play after it. A capture pin
    // without a transfer drops its frames.
    if (mTransfer) {
        mTransfer(frames);
    }
    if (!mIsCapture && mTransfer) {
        mChannel->CopyTo(inBuffer, frames.data(), to - from);
    } else if (!mIsCapture) {
        mStream->Silence(inBuffer, to - from);
    }
}

int64_t WavePin::timeMoved() const {
    // The stream converts the value in place, from bytes to time, so the pin must be open.
    auto position = static_cast<LONGLONG>(mBytesMoved);
    mStream->NormalizePhysicalPosition(&position);
    return position;
}

}  // namespace sim
