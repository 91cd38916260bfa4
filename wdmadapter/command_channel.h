// The adapter's way down to the USB driver: one reusable request to the WDM child, which it keeps referenced.
#pragma once

#include <atomic>

#include "platform/kernel.h"
#include "shared/kernel/irp.h"
#include "shared/mme_protocol.h"

class CommandChannel {
public:
    CommandChannel(DEVICE_OBJECT& physicalDevice, MMEConnectRecord& record);
    CommandChannel(const CommandChannel&) = delete;
    CommandChannel& operator=(const CommandChannel&) = delete;
    ~CommandChannel();

    // Answers whether the USB driver accepted the command. One that meets another in flight is dropped, since its
    // sender may be a DPC, or a callback which the other command is waiting for.
    bool send(MmeCommand command);

    // For the command that must not be dropped: waits for its turn, at PASSIVE_LEVEL, and keeps it for good.
    // False when the channel had been released, so that nothing was sent.
    bool sendLast(MmeCommand command);

    // Nothing is sent after this. Any thread may call it, also while a command is in flight.
    void release();
    bool isReleased() const { return mReleased; }

private:
    bool tryTakeTurn() { return !mBusy.exchange(true); }
    void endTurn();
    bool callDriver(MmeCommand command);

    DEVICE_OBJECT& mPhysicalDevice;
    MMEConnectRecord& mRecord;
    // Belongs to whoever has the turn.
    IrpPtr mIrp;
    std::atomic<bool> mBusy = false;
    std::atomic<bool> mReleased = false;
};
