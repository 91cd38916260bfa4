/*
 * Keeps the books on blocks, MDLs and mappings, and raises a violation when one is released while
 * another still depends on it. An MDL starts Empty, and describeNonPaged or lock fills it in,
 * while allocatePages makes one that owns its pages; only then can map make a view. Memory backed
 * by SharedPages gets a real second view of the same bytes, and other memory gets an entry in
 * mMappings with its original address. Frees go through requireUnused, which also asks the
 * scheduler and the timers.
 */
#include "simulator/kernel/memory.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "simulator/kernel/drivers.h"
#include "simulator/kernel/kernel_timers.h"
#include "simulator/kernel/objects.h"
#include "simulator/kernel/scheduler.h"

namespace sim {
namespace {

// Windows ends user space 64 KB lower, but the test's memory is the client's, and Linux may put a thread's stack just
// below the end of the lower half, as it does for the main thread when addresses are not randomised.
constexpr uintptr_t kUserSpaceEnd = 0x8000'0000'0000;
constexpr size_t kLeftoversListed = 16;
// Indexed by BlockKind, so the order must be that of the enumeration.
constexpr std::array kKindNames = {"non-paged pool", "paged pool",      "contiguous memory", "an MDL",
                                   "an IRP",         "a device object", "a system buffer"};

std::string nameOf(BlockKind kind) {
    return kKindNames[static_cast<size_t>(kind)];
}

// The aligned operator delete must get the same alignment as operator new, so both derive it from
// the block's recorded size.
std::align_val_t alignmentOf(size_t size) {
    return std::align_val_t{size >= PAGE_SIZE ? size_t{PAGE_SIZE} : size_t{MEMORY_ALLOCATION_ALIGNMENT}};
}

bool isWithin(const void* address, const uint8_t* start, size_t size) {
    // One unsigned comparison checks both ends: an address below start wraps round to a huge
    // number. For start 0x1000 and size 0x10, 0x100F is inside and 0x1010 is not; a size of 0
    // contains nothing.
    return reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(start) < size;
}

uint8_t* addressOf(const MDL* mdl) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(mdl->StartVa) + mdl->ByteOffset);
}

// Splits the address into page and offset: with pages of 4096 bytes, 0x12345 becomes StartVa
// 0x12000 and ByteOffset 0x345, which addressOf adds up again. It clears the flags, so callers set
// theirs afterwards.
void describe(MDL* mdl, void* address, size_t size) {
    *mdl = {};
    mdl->Size = sizeof(MDL);
    mdl->ByteOffset = reinterpret_cast<uintptr_t>(address) % PAGE_SIZE;
    mdl->StartVa = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) - mdl->ByteOffset);
    mdl->ByteCount = size;
}

size_t wholePages(size_t size) {
    // With pages of 4096 bytes, 1 and 4096 both give 4096, 4097 gives 8192, and 0 stays 0.
    return (size + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
}

}  // namespace

template <typename Predicate>
size_t Memory::removeMappings(Predicate matches) {
    return std::erase_if(mMappings, [&](const Mapping& mapping) {
        const bool goes = matches(mapping);
        // A mapping without pages has no view of its own, so there is only the entry to drop. The
        // result counts both sorts, which unmap uses to see whether it found anything.
        if (goes && mapping.pages) {
            mapping.pages->unmap(mapping.view);
        }
        return goes;
    });
}

// Runs when machine() no longer answers, so blocks are deleted directly and not through free,
// which would ask it.
Memory::~Memory() {
    removeMappings([](const Mapping&) { return true; });
    for (const auto& [address, block] : mBlocks) {
        operator delete(address, alignmentOf(block.size));
    }
}

// --- Blocks ---

void* Memory::allocate(BlockKind kind, size_t size, uint32_t tag) {
    auto* const address = static_cast<uint8_t*>(operator new(size, alignmentOf(size)));
    std::memset(address, kGarbage, size);
    mBlocks.emplace(address, Block{kind, size, tag});
    return address;
}

void Memory::free(void* address, BlockKind kind) {
    const auto found = mBlocks.find(static_cast<uint8_t*>(address));
    // The kind must match as well as the address, so pool cannot be returned as an MDL. A second
    // free finds no entry. The lines below use the entry and rely on violation() not returning.
    if (found == mBlocks.end() || found->second.kind != kind) {
        violation("something is freed as " + nameOf(kind) + " that is none, or has been freed before");
    }
    if (!machine().isHalted()) {
        requireUnused(found->first, found->second.size);
    }
    operator delete(address, alignmentOf(found->second.size));
    mBlocks.erase(found);
}

void Memory::freePool(void* address, uint32_t tag) {
    const auto found = mBlocks.find(static_cast<uint8_t*>(address));
    const bool isPaged = found != mBlocks.end() && found->second.kind == BlockKind::PagedPool;
    require(!isPaged || scheduler().current().irql <= APC_LEVEL, "paged pool is freed above APC_LEVEL");
    // A tag of 0 fits any block; ExFreePool passes it. An unknown address gets past these checks
    // and is reported by free.
    require(found == mBlocks.end() || tag == 0 || tag == found->second.tag, "pool is freed under another tag");
    // The MDL that came with pages of its own is a block of pool.
    if (mMdls.contains(static_cast<MDL*>(address))) {
        forget(static_cast<MDL*>(address));
    }
    free(address, isPaged ? BlockKind::PagedPool : BlockKind::NonPagedPool);
}

void Memory::requireUnused(const uint8_t* address, size_t size) const {
    // Each check below asks whether an object that the kernel still uses lies in the block, which
    // would leave it with a dangling pointer.
    const auto inBlock = [&](const void* other) { return isWithin(other, address, size); };
    for (const auto& thread : scheduler().threads()) {
        require(!inBlock(thread->waitObject), "memory is freed while a thread waits on an object in it");
        require(std::ranges::none_of(thread->apcs, inBlock), "memory is freed while an APC in it is queued");
    }
    require(!kernelTimers().anyAt(inBlock), "memory is freed while a timer in it is set");
    for (const auto& [mdl, description] : mMdls) {
        // Only a locked MDL holds on to the memory; one filled in by describeNonPaged may still
        // point to it.
        require(description.state != MdlState::Locked || !inBlock(addressOf(mdl)),
                "memory is freed while an MDL keeps it locked");
    }
    for (const Mapping& mapping : mMappings) {
        require(!inBlock(mapping.address), "memory is freed while it is mapped");
    }
}

bool Memory::isKernelAddress(const void* address, size_t size) const {
    const auto start = reinterpret_cast<uintptr_t>(address);
    // Comparing with the space that remains avoids an overflow in start + size. At
    // 0x7FFF'FFFF'F000 a size of 0x1000 just fits, and 0x1001 does not.
    if (start >= kUserSpaceEnd || size > kUserSpaceEnd - start) {
        return true;
    }
    // Blocks come from the host's heap, where the address alone does not mark them as the
    // kernel's. The only candidate is the last block that starts at or before the address, one
    // step back from upper_bound.
    const auto above = mBlocks.upper_bound(static_cast<const uint8_t*>(address));
    if (above != mBlocks.begin() && isWithin(address, std::prev(above)->first, std::prev(above)->second.size)) {
        return true;
    }
    const bool isSystemView = std::ranges::any_of(mMappings, [&](const Mapping& mapping) {
        return mapping.process == nullptr && mapping.pages && isWithin(address, mapping.view, mapping.pages->size());
    });
    // A driver's code and variables, and the stacks of the kernel's threads, lie in system space on Windows.
    const ProcessObject& system = objects().systemProcess();
    return isSystemView || machine().drivers().isInImage(address) ||
           std::ranges::any_of(scheduler().threads(), [&](const auto& thread) {
               return thread->home == &system && thread->fiber && thread->fiber->hasOnStack(address);
           });
}

// --- MDLs ---

MDL* Memory::allocateMdl(void* address, ULONG size) {
    auto* const mdl = static_cast<MDL*>(allocate(BlockKind::Mdl, sizeof(MDL)));
    describe(mdl, address, size);
    mMdls[mdl] = {};
    return mdl;
}

void Memory::freeMdl(MDL* mdl) {
    // Must come first: it checks that this is a known MDL with nothing attached, and takes it out
    // of mMdls before its memory goes.
    forget(mdl);
    free(mdl, BlockKind::Mdl);
}

void Memory::forget(MDL* mdl) {
    const MdlState state = descriptionOf(mdl).state;
    require(state != MdlState::Locked, "an MDL is freed while its pages are locked");
    require(state != MdlState::OwnsPages, "an MDL is freed before the pages that were allocated for it");
    require(!hasLiveView(mdl, nullptr), "an MDL is freed while a view of it is mapped");
    mMdls.erase(mdl);
}

Memory::Description& Memory::descriptionOf(MDL* mdl) {
    const auto found = mMdls.find(mdl);
    require(found != mMdls.end(), "something that is no MDL, or no longer, is used as one");
    return found->second;
}

void Memory::resolve(MDL* mdl, Description& description) const {
    // unlock and freePages set the state back to Empty, so an MDL can be locked again after
    // unlock, but not twice in a row.
    require(description.state == MdlState::Empty, "an MDL is filled in a second time");
    for (const Mapping& mapping : mMappings) {
        if (mapping.pages && isWithin(addressOf(mdl), mapping.view, mapping.pages->size())) {
            description.pages = mapping.pages;
            // For a view at 0x10000 and an MDL at 0x10345 the offset is 0x345, so a new view at
            // 0x50000 yields 0x50345. If no view contains the address, pages stays null and map
            // hands out the original address.
            description.offset = addressOf(mdl) - mapping.view;
        }
    }
}

void Memory::describeNonPaged(MDL* mdl) {
    Description& description = descriptionOf(mdl);
    resolve(mdl, description);
    description.state = MdlState::NonPaged;
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    // The memory already has a system address, so this is recorded without a Mapping, and map
    // refuses to make another in system space.
    mdl->MappedSystemVa = addressOf(mdl);
}

void Memory::lock(MDL* mdl, ProcessObject* owner) {
    Description& description = descriptionOf(mdl);
    resolve(mdl, description);
    description.state = MdlState::Locked;
    // Null for a kernel-mode lock. requireReleased uses it to catch a process that exits while its
    // pages are locked.
    description.owner = owner;
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void Memory::unlock(MDL* mdl) {
    Description& description = descriptionOf(mdl);
    require(description.state == MdlState::Locked, "pages are unlocked that are not locked");
    require(!hasLiveView(mdl, nullptr), "pages are unlocked while a view of them is mapped");
    // A system view goes along with the lock, whereas a view in a process has to be unmapped by
    // the driver first.
    unmapFromSystem(mdl);
    description = {};
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

MDL* Memory::allocatePages(size_t size) {
    // A block of pool and not of kind Mdl, because a driver frees it with ExFreePool after
    // freePages, and freePool accepts only pool.
    auto* const mdl = static_cast<MDL*>(allocate(BlockKind::NonPagedPool, sizeof(MDL)));
    // The pages have no address until map makes a view, so the MDL starts at null with offset 0.
    describe(mdl, nullptr, wholePages(size));
    mdl->MdlFlags = MDL_PAGES_LOCKED;
    mMdls[mdl] = {.state = MdlState::OwnsPages, .pages = std::make_shared<SharedPages>(wholePages(size))};
    return mdl;
}

void Memory::freePages(MDL* mdl) {
    Description& description = descriptionOf(mdl);
    require(description.state == MdlState::OwnsPages, "pages are freed from an MDL that has none of its own");
    // Also searches by pages, since another MDL built over a view of them may have been mapped
    // into a process.
    require(!hasLiveView(mdl, description.pages.get()), "pages are freed while a process still has a view of them");
    unmapFromSystem(mdl);
    description = {};
}

// --- Mappings ---

void* Memory::map(MDL* mdl, ProcessObject* process, bool writable) {
    const Description& description = descriptionOf(mdl);
    require(description.state != MdlState::Empty, "an MDL is mapped whose pages are not locked");
    Mapping mapping = {addressOf(mdl), description.pages, nullptr, mdl, process, writable};
    if (process == nullptr) {
        // An MDL has one MappedSystemVa, so a second system view would overwrite the address of
        // the first.
        require((mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) == 0,
                "an MDL is mapped into system space although it has an address there");
    }
    if (mapping.pages) {
        mapping.view = mapping.pages->map(writable);
        mapping.address = mapping.view + description.offset;
    }
    if (process == nullptr) {
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
        mdl->MappedSystemVa = mapping.address;
    }
    mMappings.push_back(mapping);
    return mapping.address;
}

void Memory::unmap(void* address, MDL* mdl) {
    // The system view is tried first, as it can go at DISPATCH_LEVEL and from any process.
    // Anything else must be a view in the current thread's process, at APC_LEVEL or below.
    if (descriptionOf(mdl).state != MdlState::NonPaged && (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) != 0 &&
        address == mdl->MappedSystemVa) {
        unmapFromSystem(mdl);
        return;
    }
    const Thread& thread = scheduler().current();
    require(thread.irql <= APC_LEVEL, "a user view is unmapped above APC_LEVEL");
    const auto isTheView = [&](const Mapping& mapping) {
        return mapping.mdl == mdl && mapping.address == address && mapping.process == thread.process;
    };
    require(removeMappings(isTheView) != 0, "a view is unmapped that the current process does not have");
}

void Memory::unmapFromSystem(MDL* mdl) {
    removeMappings([&](const Mapping& mapping) { return mapping.mdl == mdl && mapping.process == nullptr; });
    mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
}

bool Memory::hasLiveView(const MDL* mdl, const SharedPages* pages) const {
    return std::ranges::any_of(mMappings, [&](const Mapping& mapping) {
        // Counts views in processes only, not in system space. The test for null keeps a search by
        // MDL alone from matching every mapping that has no pages.
        return mapping.process != nullptr && (mapping.mdl == mdl || (pages != nullptr && mapping.pages.get() == pages));
    });
}

std::vector<Memory::Mapping> Memory::viewsIn(const ProcessObject& process) const {
    std::vector<Mapping> views;
    // Returns copies, so the caller may unmap while it goes through them.
    std::ranges::copy_if(mMappings, std::back_inserter(views),
                         [&](const Mapping& mapping) { return mapping.process == &process && mapping.mdl != nullptr; });
    return views;
}

void* Memory::allocateUserMemory(ProcessObject& process, size_t size) {
    auto pages = std::make_shared<SharedPages>(wholePages(size));
    uint8_t* const view = pages->map(true);
    // The null MDL marks the process's own memory, which viewsIn and resourcesInUse leave out. The
    // entry also lets resolve find the pages when a driver locks this memory.
    mMappings.push_back({view, std::move(pages), view, nullptr, &process});
    return view;
}

void Memory::requireReleased(const ProcessObject& process) const {
    for (const auto& [mdl, description] : mMdls) {
        require(description.owner != &process, "a process exits while a driver keeps pages of it locked");
    }
    require(viewsIn(process).empty(), "a process exits while a driver keeps a view mapped in it");
}

void Memory::freeUserMemory(const ProcessObject& process) {
    // Drops drivers' views in the process too, so requireReleased has to run before it or would
    // find nothing to report.
    removeMappings([&](const Mapping& mapping) { return mapping.process == &process; });
}

// --- Accounts ---

size_t Memory::resourcesInUse() const {
    return mBlocks.size() +
           std::ranges::count_if(mMappings, [](const Mapping& mapping) { return mapping.mdl != nullptr; });
}

size_t Memory::bytesInUse() const {
    size_t bytes = 0;
    for (const auto& [address, block] : mBlocks) {
        bytes += block.size;
    }
    for (const auto& [mdl, description] : mMdls) {
        // Pages of an MDL are not in a block, so they are added here; the MDL itself was counted
        // above.
        bytes += description.state == MdlState::OwnsPages ? description.pages->size() : 0;
    }
    return bytes;
}

// Every mapping has an MDL and every MDL is a block, so the blocks tell it all.
std::string Memory::describeLeftovers() const {
    std::string text;
    size_t listed = 0;
    for (const auto& [address, block] : mBlocks) {
        // With 20 blocks it lists 16 and ends with "and 4 more". An empty text means that nothing
        // is left, which Machine::requireNothingLeft relies on.
        if (++listed > kLeftoversListed) {
            return text + "  and " + std::to_string(mBlocks.size() - kLeftoversListed) + " more\n";
        }
        text += "  " + nameOf(block.kind) + ", " + std::to_string(block.size) + " bytes\n" + allocationTrace(address);
    }
    return text;
}

}  // namespace sim
