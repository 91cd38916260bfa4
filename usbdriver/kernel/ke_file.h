// What the driver keeps for one handle, in the file object's FsContext. A handle without a file name and the WDM bridge
// borrow theirs from ZkDriverSM's table; a named handle's comes from the pool.
//
// Used at PASSIVE_LEVEL under the dispatch lock, except that notifying and triggering work anywhere up to
// DISPATCH_LEVEL.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel.h"
#include "shared/io_control.h"
#include "shared/notifications.h"
#include "usbdriver/kernel/ke_apc_info.h"
#include "usbdriver/kernel/user_view.h"

class KeFile;
class ZkDeviceFile;

// A "\CONTROL" handle's place among those that hear of the device's status changes. ZkDevice owns it.
struct ControlClient {
    KeFile* keFile = nullptr;
};

class KeFile {
public:
    // Makes a context that is new, or that term() has ended, ready for a handle.
    void init();
    // Ends both registrations.
    void term();

    void setControlClient(ControlClient* client);
    ControlClient* controlClient() const { return mControlClient; }

    // The buffer-switch thread runs at the highest priority that its caller may give for as long as it is registered.
    NTSTATUS registerAPC_BS(const ApcRegistration* record) { return mBufferSwitch.registerAPC(record, true); }
    NTSTATUS registerAPC_Notify(const ApcRegistration* record) { return mNotify.registerAPC(record, false); }
    void triggerAPC_BS() { mBufferSwitch.trigger(); }
    void triggerNotify() { mNotify.trigger(); }

    // Adds to the pending notification and wakes the client's notify thread.
    void stcNotify(uint32_t what, uint32_t value);
    // Both hand the pending notification over and clear it.
    void getNotification(StcNotification& notification) { notification = mPending.exchange({}); }
    void fetchNotification(WyIOCTL& record) { record.result = mPending.exchange({}).toWord(); }

    bool mbFirmwareUpdate = false;
    bool mbGeneric = false;
    int32_t mLevelInfoExCount = 0;
    // An "\IO" handle's client. ZkDevice owns it.
    ZkDeviceFile* mDeviceFile = nullptr;
    // The device chains its open handles, to close those that outlive it.
    KeFile* mNextOpen = nullptr;

private:
    friend class ZkDriverSM;

    // These two mean something only in ZkDriverSM's table.
    std::atomic<bool> mbInUse = false;
    UserView mView;

    KeAPC_Info mBufferSwitch;
    KeAPC_Info mNotify;
    ControlClient* mControlClient = nullptr;
    // One word, so that no bit is lost between a fetch's read and its clear.
    std::atomic<StcNotification> mPending;
    static_assert(std::atomic<StcNotification>::is_always_lock_free);
};
