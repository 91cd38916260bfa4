#include "usbdriver/kernel/locked_pages.h"

#include "platform/guarded.h"

void PageUnlocker::operator()(MDL* mdl) const {
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

LockedPages lockPages(void* buffer, uint32_t length, KPROCESSOR_MODE accessMode) {
    MDL* mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
    if (mdl == nullptr) {
        return nullptr;
    }
    if (!NT_SUCCESS(guarded([&] { MmProbeAndLockPages(mdl, accessMode, IoModifyAccess); }))) {
        IoFreeMdl(mdl);
        return nullptr;
    }
    return LockedPages(mdl);
}

void* systemAddressOf(MDL* mdl) {
    const auto priority = static_cast<MM_PAGE_PRIORITY>(HighPagePriority | MdlMappingNoExecute);
    return MmGetSystemAddressForMdlSafe(mdl, priority);
}
