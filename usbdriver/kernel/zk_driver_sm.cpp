#include "usbdriver/kernel/zk_driver_sm.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "shared/stream_state.h"
#include "shared/versions.h"
#include "usbdriver/kernel/contig_buffer.h"
#include "usbdriver/kernel/locked_pages.h"

namespace {

constexpr uint32_t kSharedPagesSize = (ZkDriverSMShared::cSize + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;

constexpr PHYSICAL_ADDRESS physicalAddress(int64_t value) {
    return {.QuadPart = value};
}

}  // namespace

ZkDriverSM* ZkDriverSM::create() {
    auto* const driverSM = new ZkDriverSM;
    if (driverSM == nullptr || !driverSM->allocateSharedPages()) {
        delete driverSM;
        return nullptr;
    }
    DbgPrint("mpDriverSM sucessfully allocated\n");

    std::memset(static_cast<void*>(driverSM->mShared), 0, kSharedPagesSize);
    driverSM->mShared->version = ZK_INTERFACE_VERSION;
    driverSM->captureRing().initAudioSM(kDefaultStreamFormat.inChannels, kDefaultStreamFormat.rate);
    return driverSM;
}

void ZkDriverSM::term(ZkDriverSM* driverSM) {
    if (driverSM == nullptr) {
        DbgPrint("ZkDriverSM::term() this is NULL\n");
        return;
    }
    delete driverSM;
}

ZkDriverSM::~ZkDriverSM() {
    for (KeFile& file : mFiles) {
        file.term();
        file.mView.unmap();
    }
    if (mShared != nullptr) {
        MmUnmapLockedPages(mShared, mPages);
    }
    if (mPages != nullptr) {
        MmFreePagesFromMdl(mPages);
        ExFreePoolWithTag(mPages, 0);
    }
}

bool ZkDriverSM::allocateSharedPages() {
    mPages = MmAllocatePagesForMdl(physicalAddress(0), physicalAddress(ContigBuffer::kBelow4GB),
                                   physicalAddress(PAGE_SIZE), kSharedPagesSize);
    // The system hands over what it has when it has less than was asked for.
    if (mPages == nullptr || MmGetMdlByteCount(mPages) < kSharedPagesSize) {
        return false;
    }
    mShared = static_cast<ZkDriverSMShared*>(systemAddressOf(mPages));
    return mShared != nullptr;
}

KeFile* ZkDriverSM::fileCreate() {
    for (KeFile& file : mFiles) {
        if (!file.mbInUse) {
            file.init();
            file.mbInUse = true;
            DbgPrint("ZkDriverSM::fileCreate %p\n", &file);
            return &file;
        }
    }
    DbgPrint("ZkDriverSM::fileCreate -no free entries\n");
    return nullptr;
}

void ZkDriverSM::fileClose(KeFile* file) {
    if (!ownsFile(file)) {
        DbgPrint("ZkDriverSM::fileClose file not found\n");
        return;
    }
    DbgPrint("ZkDriverSM::fileClose found file\n");
    file->mView.unmap();
    file->mbInUse = false;
}

bool ZkDriverSM::ownsFile(const KeFile* file) const {
    return std::ranges::any_of(mFiles, [file](const KeFile& entry) { return &entry == file && entry.mbInUse; });
}

NTSTATUS ZkDriverSM::mapToUser(KeFile* file, WyIOCTL& record) {
    if (!ownsFile(file)) {
        return STATUS_NO_SUCH_FILE;
    }
    record.result = 0;
    if (record.mParam1 != ZkDriverSMShared::kMemoryType) {
        DbgPrint("ZkDriverSM::mapToUser - unknown memory type %d\n", record.mParam1);
        return STATUS_INVALID_PARAMETER;
    }
    if (record.mParam2 != ZkDriverSMShared::cSize) {
        DbgPrint("ZkDriverSM::mapToUser size mismatch pBuffer->mParam2:%d cSize:%d\n", record.mParam2,
                 ZkDriverSMShared::cSize);
        return STATUS_INVALID_PARAMETER;
    }

    if (file->mView.isMapped()) {
        DbgPrint("ZkDriverSM::mapToUser - already mapped\n");
    } else {
        file->mView.map(mShared, ZkDriverSMShared::cSize);
        DbgPrint("ZkDriverSM::mapToUser\n");
    }
    record.result = std::bit_cast<uint64_t>(file->mView.addressInCallingProcess());
    return STATUS_SUCCESS;
}

void ZkDriverSM::stcNotify(uint32_t what, uint32_t value) {
    for (KeFile& file : mFiles) {
        if (file.mbInUse) {
            DbgPrint("ZkDriverSM::stcNotify what:%d value:%d\n", what, value);
            file.stcNotify(what, value);
        }
    }
}
