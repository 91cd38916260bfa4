// An open pin of the wave-cyclic port. It takes the miniport's stream through the states one by one, and after each
// notification empties or refills the part of the cyclic buffer that the position has passed. Like any handle, it holds
// up its device's removal.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "simulator/portclass/sound_card.h"

namespace sim {

class WavePin final : private IServiceSink {
public:
    // Runs at DISPATCH_LEVEL with whole frames: those captured, or room for the next ones to play.
    using Transfer = std::function<void(std::span<uint8_t> frames)>;

    explicit WavePin(SoundCard& card) : mCard(card) {}
    WavePin(const WavePin&) = delete;
    WavePin& operator=(const WavePin&) = delete;
    ~WavePin();

    NTSTATUS open(ULONG pinId, KSDATAFORMAT& format);
    void close();
    bool isOpen() const { return mStream != nullptr; }

    // Without one, a render pin plays silence.
    void setTransfer(Transfer transfer) { mTransfer = std::move(transfer); }
    void setState(KSSTATE state);
    NTSTATUS setFormat(KSDATAFORMAT& format);

    // What the miniport answered when asked for a notification every 10 ms.
    ULONG intervalMs() const { return mIntervalMs; }
    ULONG framingBytes() const { return mFramingBytes; }
    // How far the stream has come since it was last stopped: in bytes, and in the miniport's units of 100 ns.
    uint64_t bytesMoved() const { return mBytesMoved; }
    int64_t timeMoved() const;

    // For the card: a pin pauses while its device sleeps.
    void setPowered(bool powered);

private:
    NTSTATUS QueryInterface(REFIID /*interfaceId*/, void** /*object*/) override { return STATUS_INVALID_PARAMETER; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void RequestService() override;

    void takeBuffer();
    void walkToWantedState();
    void enter(KSSTATE state);
    void transfer(ULONG from, ULONG to);

    SoundCard& mCard;
    DeviceNode* mNode = nullptr;
    IMiniportWaveCyclicStream* mStream = nullptr;
    IDmaChannel* mChannel = nullptr;
    IServiceGroup* mGroup = nullptr;
    bool mIsCapture = false;
    Transfer mTransfer;

    KSSTATE mState = KSSTATE_STOP;
    KSSTATE mWantedState = KSSTATE_STOP;
    bool mPowered = true;

    std::span<uint8_t> mBuffer;
    ULONG mIntervalMs = 0;
    ULONG mFramingBytes = 0;
    ULONG mPosition = 0;
    uint64_t mBytesMoved = 0;
};

}  // namespace sim
