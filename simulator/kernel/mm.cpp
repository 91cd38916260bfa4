// Pool, contiguous memory, MDLs, mappings and the probing of user memory.
#include "simulator/kernel/memory.h"
#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"

using namespace sim;

namespace {

// No real machine would grant more than this in one piece.
constexpr size_t kLargestAllocation = 256 * 1024 * 1024;
constexpr uintptr_t kPhysicalAddressMask = 0x7FFFFFFF;
constexpr ULONG kPagedPoolBit = 1;

bool mayAllocate(size_t size) {
    require(size != 0, "no bytes are allocated");
    return machine().mayAllocate() && size <= kLargestAllocation;
}

// Faults as the processor would, so that the exception reaches a driver's handler in either build.
[[clang::no_sanitize("address", "undefined")]] void touch(uintptr_t address, bool forWriting) {
    auto* const byte = reinterpret_cast<volatile uint8_t*>(address);
    if (forWriting) {
        __atomic_fetch_or(byte, 0, __ATOMIC_SEQ_CST);
    } else {
        [[maybe_unused]] const uint8_t read = *byte;
    }
}

void raiseAccessViolation() {
    constexpr uintptr_t kNeverMapped = 8;
    touch(kNeverMapped, false);
}

void touchPages(const void* address, size_t size, bool forWriting) {
    const auto start = reinterpret_cast<uintptr_t>(address);
    for (uintptr_t at = start; at - start < size; at = (at / PAGE_SIZE + 1) * PAGE_SIZE) {
        touch(at, forWriting);
    }
}

// An exception must leave no scope of ours behind, so the calls that raise one make their checks in passing.
void enter(KIRQL highest, std::source_location location = std::source_location::current()) {
    const KernelCall call(highest, location);
}

}  // namespace

// --- Pool and contiguous memory ---

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag) {
    const bool isPaged = (type & kPagedPoolBit) != 0;
    const KernelCall call(isPaged ? APC_LEVEL : DISPATCH_LEVEL);
    return mayAllocate(size) ? memory().allocate(isPaged ? BlockKind::PagedPool : BlockKind::NonPagedPool, size, tag)
                             : nullptr;
}

void ExFreePoolWithTag(PVOID address, ULONG tag) {
    const KernelCall call(DISPATCH_LEVEL);
    memory().freePool(address, tag);
}

void ExFreePool(PVOID address) {
    ExFreePoolWithTag(address, 0);
}

PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T size, PHYSICAL_ADDRESS /*lowest*/, PHYSICAL_ADDRESS /*highest*/,
                                             PHYSICAL_ADDRESS /*boundary*/, MEMORY_CACHING_TYPE /*caching*/) {
    const KernelCall call(DISPATCH_LEVEL);
    return mayAllocate(size) ? memory().allocate(BlockKind::Contiguous, size) : nullptr;
}

void MmFreeContiguousMemory(PVOID address) {
    const KernelCall call(DISPATCH_LEVEL);
    memory().free(address, BlockKind::Contiguous);
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID address) {
    const KernelCall call;
    return {.QuadPart = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(address) & kPhysicalAddressMask)};
}

// --- MDLs ---

PMDL IoAllocateMdl(PVOID address, ULONG size, BOOLEAN /*secondary*/, BOOLEAN /*chargeQuota*/, PIRP irp) {
    const KernelCall call(DISPATCH_LEVEL);
    MDL* const mdl = mayAllocate(size) ? memory().allocateMdl(address, size) : nullptr;
    if (irp != nullptr && mdl != nullptr) {
        irp->MdlAddress = mdl;
    }
    return mdl;
}

void IoFreeMdl(PMDL mdl) {
    const KernelCall call(DISPATCH_LEVEL);
    memory().freeMdl(mdl);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
    const KernelCall call(DISPATCH_LEVEL);
    memory().describeNonPaged(mdl);
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation) {
    enter(mode == UserMode ? APC_LEVEL : DISPATCH_LEVEL);
    const auto* address = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(mdl->StartVa) + mdl->ByteOffset);
    const bool isKernel = memory().isKernelAddress(address, mdl->ByteCount);
    if ((mode == UserMode && isKernel) || !machine().mayAllocate()) {
        raiseAccessViolation();
    }
    touchPages(address, mdl->ByteCount, operation != IoReadAccess);
    memory().lock(mdl, mode == UserMode ? scheduler().current().process : nullptr);
}

void MmUnlockPages(PMDL mdl) {
    const KernelCall call(DISPATCH_LEVEL);
    memory().unlock(mdl);
}

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS /*lowest*/, PHYSICAL_ADDRESS /*highest*/, PHYSICAL_ADDRESS /*skip*/,
                           SIZE_T size) {
    const KernelCall call(APC_LEVEL);
    return mayAllocate(size) ? memory().allocatePages(size) : nullptr;
}

void MmFreePagesFromMdl(PMDL mdl) {
    const KernelCall call(DISPATCH_LEVEL);
    memory().freePages(mdl);
}

// --- Mappings ---

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE /*caching*/, PVOID /*base*/,
                                   ULONG haltOnFailure, MM_PAGE_PRIORITY priority) {
    enter(mode == UserMode ? APC_LEVEL : DISPATCH_LEVEL);
    if (!machine().mayAllocate()) {
        if (mode == UserMode) {
            raiseAccessViolation();
        }
        require(haltOnFailure == 0, "a mapping failed that was not allowed to");
        return nullptr;
    }
    // The flags make the argument a value that its enumeration does not have.
    ULONG flags = 0;
    std::memcpy(&flags, &priority, sizeof(flags));
    require((flags & MdlMappingNoExecute) != 0, "data is mapped so that it can be executed");
    return memory().map(mdl, mode == UserMode ? scheduler().current().process : nullptr,
                        (flags & MdlMappingNoWrite) == 0);
}

void MmUnmapLockedPages(PVOID address, PMDL mdl) {
    const KernelCall call(DISPATCH_LEVEL);
    memory().unmap(address, mdl);
}

// As on Windows, this looks at the range only. Whether it can be read shows when it is read.
void ProbeForRead(const void* address, SIZE_T size, ULONG alignment) {
    enter(APC_LEVEL);
    if (size != 0 &&
        (reinterpret_cast<uintptr_t>(address) % alignment != 0 || memory().isKernelAddress(address, size))) {
        raiseAccessViolation();
    }
}
