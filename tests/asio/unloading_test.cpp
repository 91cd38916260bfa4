// Hosts let go of the driver object, and of the DLL, at any moment and on any thread.
#include <thread>
#include <vector>

#include "asio/driver/private_requests.h"
#include "tests/asio/support/asio_fixture.h"
#include "tests/asio/support/driver_copy.h"

#include <psapi.h>

namespace test {
namespace {

// The blocks in use on all the process's heaps.
ptrdiff_t busyHeapBlocks() {
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr));
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    ptrdiff_t blocks = 0;
    for (HANDLE heap : heaps) {
        HeapLock(heap);
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            blocks += (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 ? 1 : 0;
        }
        HeapUnlock(heap);
    }
    return blocks;
}

// The process's private bytes. Windows tells them both as the page file's share and as private usage; Wine fills in
// only the first, with the process's own memory that is in use.
ptrdiff_t privateBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return static_cast<ptrdiff_t>(counters.PagefileUsage);
}

class Unloading : public AsioTest {
protected:
    sim::AudioDevice& mDevice = plug(sim::kClassDuplex);
    DriverCopy mDll;
};

TEST_F(Unloading, ACallbackThatOutlastsTheDriverReturnsSafely) {
    TestHost host(nullptr, mDll.load());
    std::atomic<bool> released = false;
    std::atomic<HANDLE> thread = nullptr;
    host.inCallback = [&](size_t) {
        thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
        while (!released) {
            mRig.sleep(1ms);
            Sleep(1);
        }
    };
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    while (thread == nullptr) {
        pump(1ms);
    }
    host.release();
    mDll.unload();
    EXPECT_TRUE(mDll.isLoaded());

    released = true;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(host.switchCount(), 1U);
    EXPECT_FALSE(mDll.isLoaded());
}

TEST_F(Unloading, AReleaseOnAnotherThreadLeavesNoWindowThatCallsTheDll) {
    TestHost host(nullptr, mDll.load());
    std::thread([&] { host.release(); }).join();
    mDll.unload();
    pump(20ms);
    EXPECT_TRUE(managerWindows().empty());
}

TEST_F(Unloading, TheObjectOutlivesAReleaseInsideTheResetThatItAskedFor) {
    StreamFormat format{96000, 2, 24, 2, 24, 0};
    ZkAsioPrivateRequest request{.type = PrivateRequestType::SetPerformanceMode, .argument = 2, .device = {}};
    const std::function<void(TestHost&)> causes[] = {
        [](TestHost& host) { host->setSampleRate(48000); },
        [&](TestHost& host) { host->future(kPrivateFormatSelector, &format); },
        [&](TestHost& host) { host->future(kPrivateRequestSelector, &request); },
    };
    for (const auto& cause : causes) {
        TestHost host(nullptr, mDll.load());
        host.acceptsMessages = false;
        host.onResetRequest = [&] {
            host->disposeBuffers();
            host.release();
            EXPECT_TRUE(mDll.hasObjects());
        };
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        cause(host);
        EXPECT_EQ(host.resetRequests, 1);
        EXPECT_FALSE(mDll.hasObjects());
        mDll.unload();
    }
}

// A host that looks for drivers makes and releases one now and then, for hours. The simulator keeps the drivers' latest
// log lines, so the heap grows until they fill their place, and then no more.
TEST_F(Unloading, DriverObjectsThatComeAndGoLeaveNothingBehind) {
    constexpr int kBatch = 50;
    constexpr int kMostBatches = 12;
    ptrdiff_t growth = 0;
    for (int batch = 0; batch < kMostBatches; ++batch) {
        const ptrdiff_t before = busyHeapBlocks();
        for (int made = 0; made < kBatch; ++made) {
            sim::createInstalledDriver()->init(nullptr);
            pump(1ms);
        }
        pump(50ms);
        growth = busyHeapBlocks() - before;
        if (growth < kBatch) {
            break;
        }
    }
    EXPECT_LT(growth, kBatch) << "Something of each object stays.";
}

// A host that lists the drivers from a console may never dispatch messages, while each object that it makes opens the
// device and makes a window of its own. Once the simulator's log has filled its place, the process grows no more.
TEST_F(Unloading, AHostThatNeverDispatchesMessagesKeepsNothingOfTheObjectsThatItReleased) {
    constexpr int kObjects = 1000;
    constexpr ptrdiff_t kMostGrowth = 64 * 1024;
    ptrdiff_t halfway = 0;
    for (int made = 0; made < kObjects; ++made) {
        sim::createInstalledDriver()->init(nullptr);
        mRig.sleep(1ms);
        if (made == kObjects / 2) {
            halfway = privateBytes();
        }
    }
    EXPECT_LT(privateBytes() - halfway, kMostGrowth) << "The last 500 objects left this much behind.";
}

}  // namespace
}  // namespace test
