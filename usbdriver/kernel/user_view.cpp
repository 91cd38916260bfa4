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
}

void UserView::unmap() {
    if (!isMapped()) {
        return;
    }
    DbgPrint("..need to unmap memory\n");
    removeFromProcess();
    mAddress = nullptr;
    IoFreeMdl(std::exchange(mMdl, nullptr));
    ObDereferenceObject(std::exchange(mProcess, nullptr));
}

void UserView::removeFromProcess() {
    if (mProcess == IoGetCurrentProcess()) {
        MmUnmapLockedPages(mAddress, mMdl);
        return;
    }
    // A process that has exited has taken the view along, and has no address space left to attach to.
    if (!NT_SUCCESS(PsAcquireProcessExitSynchronization(mProcess))) {
        return;
    }
    KAPC_STATE apcState;
    KeStackAttachProcess(reinterpret_cast<PKPROCESS>(mProcess), &apcState);
    MmUnmapLockedPages(mAddress, mMdl);
    KeUnstackDetachProcess(&apcState);
    PsReleaseProcessExitSynchronization(mProcess);
}
