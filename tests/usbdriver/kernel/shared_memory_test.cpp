// The capture ring's views in the clients' processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "tests/support/bench.h"
#include "tests/support/device_handle.h"

namespace test {
namespace {

class SharedMemory : public testing::Test {
protected:
    Bench bench;
    BenchDevice& device = bench.plug(sim::kClassDuplex);
    sim::Process owner;
    sim::Process other;
    DeviceHandle handle{owner, device.path()};
};

TEST_F(SharedMemory, IsOneReadOnlyViewPerHandleWithNothingElseInItsPages) {
    const ZkDriverSMShared* view = handle.mapSharedMemory();
    ASSERT_NE(view, nullptr);

    EXPECT_EQ(handle.mapSharedMemory(), view);
    EXPECT_EQ(owner.viewCount(), 1U);
    EXPECT_FALSE(owner.isWritableView(view));
    EXPECT_EQ(view->version, 2092800U);
    EXPECT_EQ(view->captureRing.mChannelsPerFrame, 2U);
    EXPECT_EQ(view->captureRing.nFrequency, 44100U);
    const std::span pages(reinterpret_cast<const uint8_t*>(view), 130 * 4096);
    EXPECT_EQ(std::ranges::count(pages.subspan(528552), 0), 3928);
}

TEST_F(SharedMemory, LosesOnlyTheViewOfTheHandleThatIsClosed) {
    const DeviceHandle second(owner, device.path());
    const void* view = handle.mapSharedMemory();
    const void* secondView = second.mapSharedMemory();

    handle.close();

    EXPECT_FALSE(owner.hasView(view));
    EXPECT_TRUE(owner.hasView(secondView));
}

TEST_F(SharedMemory, LeavesItsOwnersProcessWhenAnotherClosesTheHandle) {
    const void* view = handle.mapSharedMemory();
    DeviceHandle inherited = handle.duplicateInto(other);
    EXPECT_EQ(inherited.mapSharedMemory(), nullptr) << "the address means nothing in this process";

    handle.close();
    EXPECT_TRUE(owner.hasView(view));
    inherited.close();
    EXPECT_EQ(owner.viewCount(), 0U);
}

TEST_F(SharedMemory, IsGivenBackWhenTheHandleOutlivesTheOwner) {
    const size_t resources = bench.machine().resourcesInUse();
    handle.mapSharedMemory();
    DeviceHandle inherited = handle.duplicateInto(other);

    owner.exit();
    inherited.close();

    EXPECT_LE(bench.machine().resourcesInUse(), resources);
}

TEST_F(SharedMemory, StaysReadableAfterTheDeviceIsUnplugged) {
    const ZkDriverSMShared* view = handle.mapSharedMemory();
    device.unplug();

    ASSERT_TRUE(owner.hasView(view));
    EXPECT_EQ(view->version, 2092800U);
}

TEST_F(SharedMemory, AnswersNoAddressWhileMemoryIsShort) {
    for (size_t failing = 1;; ++failing) {
        bench.machine().failAllocation(failing);
        WyIOCTL record = {24, WYIOCTL_MAP_TO_USER, 1, 528552};
        handle.request(ZKIOCTL_GENERIC_REQUEST, &record, sizeof(record));
        const bool wasShort = bench.machine().hasFailedAllocation();
        bench.machine().failAllocation(0);

        ASSERT_EQ(record.result == 0, wasShort);
        ASSERT_EQ(owner.viewCount(), wasShort ? 0U : 1U);
        if (!wasShort) {
            break;
        }
    }
}

}  // namespace
}  // namespace test
