/*
 * Sends commands to the USB driver in one reusable IRP that carries the adapter's record. The
 * mBusy flag is the turn that guards the IRP: send gives up when it is taken, while sendLast polls
 * until it is free. Once the channel is released, endTurn frees the IRP.
 */
#include "wdmadapter/command_channel.h"

#include "shared/kernel/relative_time.h"

namespace {

// Stops the I/O manager from finishing with the IRP, which stays the channel's own for the next
// command.
NTSTATUS NTAPI keepIrp(DEVICE_OBJECT* /*deviceObject*/, IRP* /*irp*/, void* /*context*/) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

CommandChannel::CommandChannel(DEVICE_OBJECT& physicalDevice, MMEConnectRecord& record)
    : mPhysicalDevice(physicalDevice), mRecord(record), mIrp(allocateIrp(physicalDevice.StackSize)) {
    ObReferenceObject(&mPhysicalDevice);
}

CommandChannel::~CommandChannel() {
    ObDereferenceObject(&mPhysicalDevice);
}

bool CommandChannel::send(MmeCommand command) {
    if (!tryTakeTurn()) {
        return false;
    }
    const bool accepted = !mReleased && callDriver(command);
    endTurn();
    return accepted;
}

bool CommandChannel::sendLast(MmeCommand command) {
    while (!tryTakeTurn()) {
        pauseThread(1);
    }
    if (mReleased) {
        return false;
    }
    callDriver(command);
    return true;
}

void CommandChannel::release() {
    // Set before the turn is tried, so that a command in flight can free the IRP in its own
    // endTurn.
    mReleased = true;
    if (tryTakeTurn()) {
        endTurn();
    }
}

void CommandChannel::endTurn() {
    if (mReleased) {
        mIrp.reset();
    }
    mBusy = false;
}

bool CommandChannel::callDriver(MmeCommand command) {
    IRP* irp = mIrp.get();
    if (irp == nullptr) {
        return false;
    }
    IoReuseIrp(irp, STATUS_SUCCESS);
    irp->UserBuffer = &mRecord;
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = command;
    setCompletionRoutine(irp, keepIrp, nullptr);

    // The USB driver never leaves one of these pending.
    return IoCallDriver(&mPhysicalDevice, irp) == STATUS_SUCCESS;
}
