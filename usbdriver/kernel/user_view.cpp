#include "usbdriver/kernel/user_view.h"

#include <utility>

#include "platform/guarded.h"

void UserView::map(void* memory, uint32_t size) {
    MDL* const mdl = IoAllocateMdl(memory, size, FALSE, TRUE, nullptr);
    if (mdl == nullptr) {
        return;
    }
    MmBuildMdlForNonPagedPool(mdl);

    const auto priority = static_cast<MM_PAGE_PRIORITY>(HighPagePriority | MdlMappingNoWrite | MdlMappingNoExecute);
    const NTSTATUS status =
        guarded([&] { mAddress = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, priority); });
    if (!NT_SUCCESS(status)) {
        DbgPrint("...MmMapLockedPagesSpecifyCache exception\n");
    }
    if (!isMapped()) {
        IoFreeMdl(mdl);
        return;
    }
    mMdl = mdl;
    mProcess = IoGetCurrentProcess();
    ObReferenceObject(mProcess);
    if (!mHold.take([](void* self) { static_cast<UserView*>(self)->removeFromProcess(); }, this)) {
        removeFromProcess();
        unmap();
    }
}

void UserView::unmap() {
    if (!isMapped()) {
        return;
    }
    DbgPrint("..need to unmap memory\n");
    mHold.release();
    mAddress = nullptr;
    IoFreeMdl(std::exchange(mMdl, nullptr));
    ObDereferenceObject(std::exchange(mProcess, nullptr));
}

// Attaching does nothing when the process is the calling one.
void UserView::removeFromProcess() const {
    KAPC_STATE apcState;
    KeStackAttachProcess(reinterpret_cast<PKPROCESS>(mProcess), &apcState);
    MmUnmapLockedPages(mAddress, mMdl);
    KeUnstackDetachProcess(&apcState);
}
