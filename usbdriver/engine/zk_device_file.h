// One real-time client: an "\IO" handle or the WDM adapter. ZkDevice owns it through its list of open files.
//
// An open file is attached when it has handed over its ClientSM, and ready once a pass has given it a position in the
// running stream; every stream start makes it wait for a position again. The client can rewrite its block at any time,
// so each field is read once and the ring is indexed by the geometry kept here.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/kernel.h"
#include "shared/client_sm.h"
#include "shared/io_control.h"
#include "usbdriver/kernel/kernel_object.h"
#include "usbdriver/kernel/user_buffer_mapping.h"

class KeFile;
class ZkDevice;

class ZkDeviceFile : public KernelObject {
public:
    // Without a KeFile the client is never woken, which the WDM adapter can do without.
    ZkDeviceFile(ZkDevice& device, KeFile* keFile) : mDevice(device), mKeFile(keFile) {}
    ~ZkDeviceFile() override;

    // --- At PASSIVE_LEVEL, under the dispatch lock ---

    // Attaches or detaches, as the record says; either ends an earlier attachment and the buffer-switch registration.
    // A UserMode block must belong to the calling process.
    NTSTATUS attach(const AttachFileRecord& record, KPROCESSOR_MODE accessMode);
    void detach();

    // Empties the client's ring and lays it out for the current format. No pass may be using the file.
    void initSharedMemory();
    // Drops the buffer-switch registration and the mapping.
    void releaseSharedMemory();

    KeFile* keFile() const { return mKeFile; }

    // Chosen by the client; the ASIO driver uses its process ID.
    uint32_t mGroup = 0;
    // The WDM adapter writes its playback a margin of its own ahead of the capture, which its file is given before it
    // attaches. Any other client writes at the lead that the stream's mode gives its period.
    std::optional<uint32_t> mOwnPlaybackLead;

    // --- In the real-time pass, up to DISPATCH_LEVEL ---

    // The client's period, once it has said that it is ready.
    std::optional<uint32_t> periodOnceReady();
    // Starts the client at the capture position. False while the client has not said that it is ready.
    bool rtsAttach(uint32_t position);
    // Wakes the client if a period of capture waits for it, and lowers `smallestBuffer` to that period.
    void rtsCheckTrigger(const AudioSM& captureRing, uint32_t& smallestBuffer);
    // Lowers `smallestBuffer` to the client's period, also while it waits to be attached.
    void lowerToPeriod(uint32_t& smallestBuffer);

    // The frames that the client has written from the position on: negative when it is late, none without a block.
    std::optional<int32_t> availableOutput(uint32_t position);
    // Always hands the callback all the frames, with silence for those that the client has not written. Frames can be
    // pulled only once.
    void pullOutput(int32_t* destination, uint32_t position, uint32_t frames, SampleCallback callback);

    std::atomic<bool> m_bIsFileReady = false;

private:
    NTSTATUS attachBlock(void* block, KPROCESSOR_MODE accessMode);
    // From the position on: frames whose place in the ring a later frame has taken, then frames that the client wrote.
    struct PulledFrames {
        uint32_t silent = 0;
        uint32_t written = 0;

        uint32_t end() const { return silent + written; }
    };
    PulledFrames takeWrittenFrames(int32_t* destination, uint32_t position, uint32_t frames, SampleCallback callback);

    ZkDevice& mDevice;
    KeFile* const mKeFile;
    UserBufferMapping mBlock;
    RingGeometry mPlaybackLayout;
};
