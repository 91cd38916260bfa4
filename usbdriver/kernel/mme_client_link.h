// The USB driver's end of its connection to the WDM adapter: the adapter's callbacks, its place among the real-time
// clients, and the playback block that it writes into. A member of ZkKernelDevice.
//
// Connecting, attaching and their opposites happen at PASSIVE_LEVEL. The callbacks may be made from any thread at the
// same time: each passes through a gate, so none still runs when the link has been detached or disconnected.
#pragma once

#include <cstdint>

#include "shared/client_sm.h"
#include "shared/kernel/pool.h"
#include "shared/kernel/usage_gate.h"
#include "shared/mme_protocol.h"

class ZkDeviceFile;

class MmeClientLink {
public:
    // Without memory for the playback block the adapter can never attach.
    void init(const ZkDriverSMShared* sharedMemory);
    void resetClientSM();
    void freeClientSM();
    ClientSM* clientSM() const { return mClientSM.get(); }

    // Takes the callbacks, and what the adapter has been told about the device, from the adapter's record.
    void connect(const MMEConnectRecord& adapter);
    void disconnect();
    bool canAttach() const;

    // From the one call to the other the adapter is a real-time client. The second hands the file back.
    void beginAttachment(ZkDeviceFile& file);
    ZkDeviceFile* endAttachment();
    bool isAttached() const { return mRecord.attached; }
    ZkDeviceFile* deviceFile() const { return mDeviceFile; }
    void setFormat(const StreamFormat& format) { mRecord.format = format; }

    void controlNotify(uint32_t code);
    // 0 without an adapter.
    uint32_t stcNotify(uint32_t what, uint32_t value);
    // For the real-time pass, up to DISPATCH_LEVEL. Lets an attached adapter move its samples, lowers `smallestBuffer`
    // to its period and answers true.
    bool exchange(uint32_t& smallestBuffer);

private:
    MMEConnectRecord mRecord;
    ZkDeviceFile* mDeviceFile = nullptr;
    PoolPtr<ClientSM> mClientSM;
    UsageGate mConnection;
    UsageGate mAttachment;
};
