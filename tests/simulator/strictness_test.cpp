// A driver's tests are worth only as much as the simulator's strictness, so here small drivers break the rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "platform/guarded.h"
#include "tests/simulator/toy_driver.h"

namespace test {
namespace {

using namespace std::chrono_literals;

// The caller must free the block, or the machine reports it as a leak. The tests below rely on the
// default of 64 bytes.
void* pool(size_t size = 64) {
    return ExAllocatePoolWithTag(NonPagedPool, size, 0);
}

// Nobody sets this event, so the wait can end only with its timeout, and a null timeout waits for
// ever.
void waitOnNewEvent(LARGE_INTEGER* timeout) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, timeout);
}

// Returns with the pages locked, so the caller has to unlock them before it frees the MDL.
MDL* lockedMdl(void* address, KPROCESSOR_MODE mode) {
    MDL* const mdl = IoAllocateMdl(address, 16, FALSE, FALSE, nullptr);
    MmProbeAndLockPages(mdl, mode, IoModifyAccess);
    return mdl;
}

// One page at any physical address, since the upper bound has all its bits set. MmFreePagesFromMdl
// gives back the page, but the MDL needs an ExFreePool of its own.
MDL* newPages() {
    return MmAllocatePagesForMdl({}, {.QuadPart = -1}, {}, PAGE_SIZE);
}

void* mapPages(MDL* mdl, KPROCESSOR_MODE mode, ULONG flags = MdlMappingNoExecute) {
    return MmMapLockedPagesSpecifyCache(mdl, mode, MmCached, nullptr, FALSE,
                                        static_cast<MM_PAGE_PRIORITY>(NormalPagePriority | flags));
}

// The machine keeps the timer, so it still exists after the handler has returned, when the strike
// completes the IRP.
void completeLater(IRP* irp) {
    sim::machine().add<sim::Timer>([irp] { complete(irp, STATUS_SUCCESS); }).setAt(sim::machine().now() + 1ms);
}

// What the machine says when it serves one request in this way and then shuts down.
std::string verdictOn(const std::function<NTSTATUS(IRP*)>& onControl) {
    try {
        ToyMachine toy({.seed = 77, .patience = 1s});
        toy.driver.onControl = onControl;
        std::array<uint8_t, 4> output = {};
        toy.control(output.data(), output.size());
        // Inside the try block, because a leak can be judged only at the end and is reported as a
        // violation as well.
        toy.machine.shutDown();
    } catch (const sim::Violation& found) {
        return found.what();
    }
    return "";
}

TEST(Strictness, ASoundDriverPasses) {
    EXPECT_EQ(verdictOn([](IRP* irp) { return complete(irp, STATUS_SUCCESS, 4); }), "");
    EXPECT_EQ(verdictOn([](IRP* irp) {
                  // Marked before the timer is set, while the driver surely still owns the IRP.
                  IoMarkIrpPending(irp);
                  completeLater(irp);
                  return STATUS_PENDING;
              }),
              "");
}

TEST(Strictness, ABrokenRuleHaltsTheMachineAndTellsTheSeed) {
    const struct {
        const char* verdict;
        void (*misdeed)();
    } cases[] = {
        {"non-paged pool, 64 bytes", [] { pool(); }},
        {"an MDL", [] { IoAllocateMdl(nullptr, 16, FALSE, FALSE, nullptr); }},
        {"an IRP", [] { IoAllocateIrp(1, FALSE); }},
        {"a thread object with 1 reference", [] { ObReferenceObject(PsGetCurrentThread()); }},
        {"a process object with 1 reference", [] { ObReferenceObject(IoGetCurrentProcess()); }},
        {"KeWaitForSingleObject",
         [] {
             // At DISPATCH_LEVEL a wait is allowed only with a timeout of zero, and this one is
             // 100 ns.
             KfRaiseIrql(DISPATCH_LEVEL);
             LARGE_INTEGER soon = {.QuadPart = -1};
             waitOnNewEvent(&soon);
         }},
        {"ExAllocatePoolWithTag",
         [] {
             KfRaiseIrql(DISPATCH_LEVEL);
             ExAllocatePoolWithTag(PagedPool, 1, 0);
         }},
        {"returns at another IRQL", [] { KfRaiseIrql(DISPATCH_LEVEL); }},
        {"deadlock: every thread waits", [] { waitOnNewEvent(nullptr); }},
        {"longer than its patience",
         [] {
             // The busy thread polls for an hour, so this is no deadlock, but the wait outlasts
             // the patience of 1 s.
             sim::machine().spawn("busy", [] { sim::machine().sleepUntil([] { return false; }, 1h); });
             waitOnNewEvent(nullptr);
         }},
        {"freed before",
         [] {
             void* const block = pool();
             ExFreePool(block);
             ExFreePool(block);
         }},
        {"never initialised", [] { KeSetEvent(static_cast<KEVENT*>(pool()), 0, FALSE); }},
        {"by the thread that holds it",
         [] {
             KSPIN_LOCK lock = 0;
             KeAcquireSpinLockRaiseToDpc(&lock);
             KeAcquireSpinLockRaiseToDpc(&lock);
         }},
        {"with a mutex held",
         [] {
             // In the pool, because a local mutex would be gone by the time the handler has
             // returned with it held.
             auto* const mutex = static_cast<KMUTEX*>(pool(sizeof(KMUTEX)));
             KeInitializeMutex(mutex, 0);
             KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
         }},
        {"while a timer in it is set",
         [] {
             auto* const timer = static_cast<KTIMER*>(pool(sizeof(KTIMER)));
             KeInitializeTimer(timer);
             // Due after 1000 * 100 ns = 100 us, so the timer is still set when its memory is
             // freed.
             KeSetTimer(timer, {.QuadPart = -1000}, nullptr);
             ExFreePool(timer);
         }},
        {"while an MDL keeps it locked",
         [] {
             void* const block = pool();
             lockedMdl(block, KernelMode);
             ExFreePool(block);
         }},
        {"while its pages are locked", [] { IoFreeMdl(lockedMdl(pool(), KernelMode)); }},
        {"a process exits while a driver keeps pages of it locked",
         [] {
             // Static, so that the block still exists when the process exits with its pages
             // locked.
             static std::array<uint8_t, 16> clientBlock;
             lockedMdl(clientBlock.data(), UserMode);
         }},
        {"a process exits while a driver keeps a view", [] { mapPages(newPages(), UserMode); }},
        {"so that it can be executed", [] { mapPages(newPages(), KernelMode, 0); }},
        {"while a process still has a view",
         [] {
             MDL* const mdl = newPages();
             mapPages(mdl, UserMode);
             MmFreePagesFromMdl(mdl);
         }},
        {"that the current process does not have",
         [] {
             // A user view belongs to the address space in which it was made, and the spawned
             // thread runs outside the toy's process.
             MDL* const mdl = newPages();
             void* const view = mapPages(mdl, UserMode);
             sim::machine().join(sim::machine().spawn("system", [=] { MmUnmapLockedPages(view, mdl); }));
         }},
    };
    for (const auto& row : cases) {
        const std::string verdict = verdictOn([&](IRP* irp) {
            // The request itself is completed correctly first, so that the verdict comes from the
            // misdeed.
            complete(irp, STATUS_SUCCESS);
            row.misdeed();
            return STATUS_SUCCESS;
        });
        EXPECT_THAT(verdict, testing::HasSubstr(row.verdict));
        EXPECT_THAT(verdict, testing::HasSubstr("SIM_SEED=77"));
    }
}

TEST(Strictness, AMishandledIrpHaltsTheMachine) {
    const struct {
        const char* verdict;
        NTSTATUS (*onControl)(IRP*);
    } cases[] = {
        {"or completed before",
         [](IRP* irp) {
             // The second completion touches an IRP that the driver gave away with the first.
             complete(irp, STATUS_SUCCESS);
             IoCompleteRequest(irp, IO_NO_INCREMENT);
             return STATUS_SUCCESS;
         }},
        {"neither completes its IRP", [](IRP*) { return STATUS_SUCCESS; }},
        {"deadlock",
         [](IRP* irp) {
             // Nobody completes the IRP, so the client's wait for it cannot end.
             IoMarkIrpPending(irp);
             return STATUS_PENDING;
         }},
        {"not marked pending",
         [](IRP* irp) {
             completeLater(irp);
             return STATUS_PENDING;
         }},
        {"is marked pending, but",
         [](IRP* irp) {
             // Once an IRP is marked, the handler has to return STATUS_PENDING, even if it has
             // completed the IRP already.
             IoMarkIrpPending(irp);
             return complete(irp, STATUS_SUCCESS);
         }},
        {"returns 0x00000000 for an IRP that was completed with 0xC0000001",
         [](IRP* irp) {
             complete(irp, STATUS_UNSUCCESSFUL);
             return STATUS_SUCCESS;
         }},
        {"more bytes than its output buffer holds", [](IRP* irp) { return complete(irp, STATUS_SUCCESS, 5); }},
        {"freed while a driver still has it",
         [](IRP* irp) {
             IoFreeIrp(irp);
             return STATUS_SUCCESS;
         }},
        {"not stopped at the top",
         [](IRP* irp) {
             // An IRP that a driver allocates needs a completion routine that stops it. Without
             // one, its completion runs past the topmost stack location.
             IRP* const own = IoAllocateIrp(2, FALSE);
             IoGetNextIrpStackLocation(own)->MajorFunction = IRP_MJ_READ;
             return IoCallDriver(IoGetCurrentIrpStackLocation(irp)->DeviceObject, own);
         }},
    };
    for (const auto& row : cases) {
        EXPECT_THAT(verdictOn(row.onControl), testing::HasSubstr(row.verdict));
    }
}

TEST(Strictness, AnUnknownPlugAndPlayRequestMustBeLeftAlone) {
    sim::Machine machine;
    // Set before the device is plugged in, because the violation has to come up while plug() runs.
    // A driver must pass on a minor code that it does not know with the status unchanged.
    machine.add<ToyDriver>().refusedPnpRequest = 0xFF;
    EXPECT_THAT([&] { machine.add<ToyBus>().plug(); },
                testing::ThrowsMessage<sim::Violation>(testing::HasSubstr("that it cannot know")));
}

TEST(Strictness, FreshMemoryHoldsGarbageAndTheChosenAllocationFails) {
    ToyMachine toy;
    // Claims one byte without writing it, so the client receives what the fresh buffer held in
    // place of its own 0.
    toy.driver.onControl = [](IRP* irp) { return complete(irp, STATUS_SUCCESS, 1); };
    uint8_t unwritten = 0;
    toy.control(&unwritten, 1);
    EXPECT_EQ(unwritten, sim::kGarbage);

    // Pool blocks and IRPs count alike from here: the block is the first allocation, the IRP is
    // the second and fails, and the pool() after it succeeds again.
    toy.machine.failAllocation(2);
    auto* const block = static_cast<uint8_t*>(pool());
    EXPECT_EQ(block[63], sim::kGarbage);
    EXPECT_FALSE(toy.machine.hasFailedAllocation());
    EXPECT_EQ(IoAllocateIrp(1, FALSE), nullptr);
    EXPECT_TRUE(toy.machine.hasFailedAllocation());
    ExFreePool(pool());
    ExFreePool(block);
}

TEST(Strictness, AViewIsASecondMappingThatReallyGoesAway) {
    const sim::Machine machine;
    MDL* const mdl = newPages();
    // Volatile, so that the compiler neither reuses a value nor drops an access: the checks below
    // depend on each access reaching memory.
    auto* const system = static_cast<volatile uint8_t*>(mapPages(mdl, KernelMode));
    void* const address = mapPages(mdl, UserMode, MdlMappingNoExecute | MdlMappingNoWrite);
    auto* const view = static_cast<volatile uint8_t*>(address);

    *system = 42;
    EXPECT_NE(view, system);
    EXPECT_EQ(*view, 42);
    EXPECT_EQ(guarded([&] { *view = 1; }), STATUS_ACCESS_VIOLATION);
    MmUnmapLockedPages(address, mdl);
    // The read through the unmapped view faults before anything is written. The system mapping
    // lasts until the pages are freed.
    EXPECT_EQ(guarded([&] { *system = *view; }), STATUS_ACCESS_VIOLATION);
    MmFreePagesFromMdl(mdl);
    EXPECT_EQ(guarded([&] { *system = 1; }), STATUS_ACCESS_VIOLATION);
    // The pages are gone already; this frees the MDL that described them.
    ExFreePool(mdl);
}

TEST(Strictness, ProbesRefuseWhatAClientMayNotPass) {
    const sim::Machine machine;
    void* const kernelBlock = pool();
    std::array<uint8_t, 16> clientBlock = {};
    // One address belongs to the client, one to the kernel's pool, one lies on a page where
    // nothing is mapped and one in the kernel's half of the address space.
    const struct {
        void* address;
        NTSTATUS status;
    } cases[] = {
        {clientBlock.data(), STATUS_SUCCESS},
        {kernelBlock, STATUS_ACCESS_VIOLATION},
        {reinterpret_cast<void*>(0x1000), STATUS_ACCESS_VIOLATION},
        {reinterpret_cast<void*>(0xFFFF800000000000), STATUS_ACCESS_VIOLATION},
    };
    for (const auto& row : cases) {
        MDL* const mdl = IoAllocateMdl(row.address, clientBlock.size(), FALSE, FALSE, nullptr);
        const NTSTATUS status = guarded([&] { MmProbeAndLockPages(mdl, UserMode, IoModifyAccess); });
        EXPECT_EQ(status, row.status) << row.address;
        // MmProbeAndLockPages raises an exception when it fails and then leaves nothing locked, so
        // only a success is undone. The MDL is freed either way.
        if (NT_SUCCESS(status)) {
            MmUnlockPages(mdl);
        }
        IoFreeMdl(mdl);

        std::array<uint8_t, 16> copy = {};
        const auto capture = [&] {
            // ProbeForRead checks the range of the address, so a page that is not mapped shows
            // only in the copy. Both therefore run inside guarded().
            ProbeForRead(row.address, copy.size(), 1);
            std::memcpy(copy.data(), row.address, copy.size());
        };
        EXPECT_EQ(guarded(capture), row.status) << row.address;
    }
    ExFreePool(kernelBlock);
}

}  // namespace
}  // namespace test
