// A client's memory is wherever Linux has put the test's, and nothing of the kernel's: neither a driver's image nor the
// stack of a kernel thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/guarded.h"
#include "simulator/kernel/drivers.h"
#include "simulator/kernel/machine.h"

namespace test {
namespace {

constexpr ULONG kProbedBytes = 16;

// What a driver's probe of the address answers, once as it locks the bytes and once as it captures them.
std::array<NTSTATUS, 2> probe(void* address) {
    MDL* const mdl = IoAllocateMdl(address, kProbedBytes, FALSE, FALSE, nullptr);
    const NTSTATUS locking = guarded([&] { MmProbeAndLockPages(mdl, UserMode, IoModifyAccess); });
    if (NT_SUCCESS(locking)) {
        MmUnlockPages(mdl);
    }
    IoFreeMdl(mdl);

    std::array<uint8_t, kProbedBytes> copy = {};
    const NTSTATUS capturing = guarded([&] {
        ProbeForRead(address, copy.size(), 1);
        std::memcpy(copy.data(), address, copy.size());
    });
    return {locking, capturing};
}

// The last page below the end of the lower half, where Linux puts the main thread's stack when addresses are fixed.
class HighestPage {
public:
    HighestPage() {
        void* const page = mmap(address(), PAGE_SIZE, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        mIsOwn = page != MAP_FAILED;
        // Otherwise the stack is there already.
        EXPECT_TRUE(mIsOwn || errno == EEXIST) << std::strerror(errno);
    }
    HighestPage(const HighestPage&) = delete;
    HighestPage& operator=(const HighestPage&) = delete;
    ~HighestPage() {
        if (mIsOwn) {
            munmap(address(), PAGE_SIZE);
        }
    }

    static void* address() { return reinterpret_cast<void*>(kAddress); }

private:
    static constexpr uintptr_t kAddress = 0x7FFF'FFFF'E000;

    bool mIsOwn = false;
};

TEST(UserMemory, IsWhereverTheHostPutsTheClientsAndNeverTheKernels) {
    sim::Machine machine;
    machine.drivers().install(sim::usbDriverPackage());
    const DRIVER_OBJECT* const driver = machine.drivers().load(sim::usbDriverPackage().service);
    ASSERT_NE(driver, nullptr);
    const HighestPage highestPage;
    const struct {
        const char* what;
        void* address;
        NTSTATUS status;
    } cases[] = {
        {"the highest page of user space", HighestPage::address(), STATUS_SUCCESS},
        {"the driver's code", reinterpret_cast<void*>(driver->MajorFunction[IRP_MJ_DEVICE_CONTROL]),
         STATUS_ACCESS_VIOLATION},
        // A shared object ends with the variables that start as zeros.
        {"the driver's variables", static_cast<uint8_t*>(driver->DriverStart) + driver->DriverSize - kProbedBytes,
         STATUS_ACCESS_VIOLATION},
    };
    for (const auto& row : cases) {
        EXPECT_THAT(probe(row.address), testing::Each(row.status)) << row.what;
    }

    // A local's address may be that of the sanitizer's stand-in, but the frame is on the thread's own stack.
    std::array<NTSTATUS, 2> onKernelStack = {};
    machine.join(machine.spawn("probing", [&] { onKernelStack = probe(__builtin_frame_address(0)); }));
    EXPECT_THAT(onKernelStack, testing::Each(STATUS_ACCESS_VIOLATION)) << "a kernel thread's stack";
}

}  // namespace
}  // namespace test
