// The memory manager: the kernel's blocks, the MDLs that describe memory, and the mappings made from them. Blocks come
// from the host's heap one by one, so that AddressSanitizer sees an overrun or a use after free.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "simulator/kernel/host.h"
#include "simulator/kernel/machine.h"

namespace sim {

enum class BlockKind { NonPagedPool, PagedPool, Contiguous, Mdl, Irp, DeviceObject, SystemBuffer };

class Memory {
public:
    Memory() = default;
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    ~Memory();

    // --- Blocks ---

    // Full of garbage. This never fails: ask Machine::mayAllocate first on a driver's behalf.
    void* allocate(BlockKind kind, size_t size, uint32_t tag = 0);
    void free(void* address, BlockKind kind);
    void freePool(void* address, uint32_t tag);
    bool isKernelAddress(const void* address, size_t size) const;

    // --- MDLs ---

    MDL* allocateMdl(void* address, ULONG size);
    void freeMdl(MDL* mdl);
    void describeNonPaged(MDL* mdl);
    void lock(MDL* mdl, ProcessObject* owner);
    void unlock(MDL* mdl);
    MDL* allocatePages(size_t size);
    void freePages(MDL* mdl);

    // --- Mappings ---

    // Without a process it maps into system space.
    void* map(MDL* mdl, ProcessObject* process, bool writable);
    void unmap(void* address, MDL* mdl);

    struct Mapping {
        // The first byte that was asked for.
        uint8_t* address = nullptr;
        // Both are null if the memory cannot be mapped twice, and the mapping is only on the books.
        std::shared_ptr<SharedPages> pages;
        uint8_t* view = nullptr;
        // Null for a process's own memory.
        MDL* mdl = nullptr;
        ProcessObject* process = nullptr;
        bool writable = true;
    };

    std::vector<Mapping> viewsIn(const ProcessObject& process) const;
    void* allocateUserMemory(ProcessObject& process, size_t size);
    // For a process that ends.
    void requireReleased(const ProcessObject& process) const;
    void freeUserMemory(const ProcessObject& process);

    // --- Accounts ---

    size_t resourcesInUse() const;
    size_t bytesInUse() const;
    std::string describeLeftovers() const;

private:
    struct Block {
        BlockKind kind;
        size_t size;
        uint32_t tag;
    };

    enum class MdlState { Empty, NonPaged, Locked, OwnsPages };

    struct Description {
        MdlState state = MdlState::Empty;
        std::shared_ptr<SharedPages> pages;
        size_t offset = 0;
        // The process whose pages are locked.
        ProcessObject* owner = nullptr;
    };

    void requireUnused(const uint8_t* address, size_t size) const;
    Description& descriptionOf(MDL* mdl);
    void resolve(MDL* mdl, Description& description) const;
    void forget(MDL* mdl);
    template <typename Predicate>
    size_t removeMappings(Predicate matches);
    void unmapFromSystem(MDL* mdl);
    bool hasLiveView(const MDL* mdl, const SharedPages* pages) const;

    std::map<uint8_t*, Block, std::less<>> mBlocks;
    std::map<MDL*, Description> mMdls;
    std::vector<Mapping> mMappings;
};

inline Memory& memory() {
    return machine().memory();
}

}  // namespace sim
