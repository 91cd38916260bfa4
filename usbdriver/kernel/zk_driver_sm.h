// The memory through which one device publishes its capture audio, and the table of the handles that may map it.
// ZkKernelDevice owns it for the device's whole life, so a client's view stays good across every restart.
//
// The shared part has pages of its own, which hold nothing else. Everything here runs at PASSIVE_LEVEL under the
// dispatch lock, except stcNotify() and the use of the shared part.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/kernel.h"
#include "shared/driver_shared_memory.h"
#include "shared/io_control.h"
#include "usbdriver/kernel/ke_file.h"

class ZkDriverSM {
public:
    // Null when memory is short.
    static ZkDriverSM* create();
    // Takes back what handles still hold, and frees the object.
    static void term(ZkDriverSM* driverSM);

    ZkDriverSMShared* shared() const { return mShared; }
    AudioSM& captureRing() const { return mShared->captureRing; }

    // Null when all entries are taken.
    KeFile* fileCreate();
    // Removes the handle's view and frees the entry. The caller ends its registrations, with KeFile::term().
    void fileClose(KeFile* file);
    bool ownsFile(const KeFile* file) const;

    // Serves WYIOCTL_MAP_TO_USER, in the client's process. A view that cannot be made is a success with address 0.
    NTSTATUS mapToUser(KeFile* file, WyIOCTL& record);

    void stcNotify(uint32_t what, uint32_t value);

private:
    static constexpr size_t kMaxFiles = 16;

    ZkDriverSM() = default;
    ~ZkDriverSM();

    bool allocateSharedPages();

    MDL* mPages = nullptr;
    ZkDriverSMShared* mShared = nullptr;
    std::array<KeFile, kMaxFiles> mFiles;
};
