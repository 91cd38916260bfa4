// Hosts differ in how they use a driver, and each of them must get its audio.
#include <set>
#include <thread>

#include "tests/asio/support/asio_fixture.h"

#include <tlhelp32.h>

namespace test {
namespace {

class HostHabits : public AsioTest {
protected:
    sim::AudioDevice& mDevice = plug(sim::kAnyBulkProduct);
};

void expectOnePeriodPerSwitch(const std::vector<BufferSwitch>& switches, uint64_t period) {
    ASSERT_FALSE(switches.empty());
    for (size_t number = 0; number < switches.size(); ++number) {
        ASSERT_EQ(switches[number].half, static_cast<int32_t>(number % 2)) << number;
        ASSERT_EQ(switches[number].time.samplePosition.value(), (number + 1) * period) << number;
    }
}

size_t threadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    size_t count = 0;
    for (BOOL found = Thread32First(snapshot, &entry); found != FALSE; found = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    }
    CloseHandle(snapshot);
    return count;
}

// Wine does not answer GetProcessHandleCount.
size_t handleCount() {
    size_t count = 0;
    for (uintptr_t value = 4; value < 1024; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE ? 1 : 0;
    }
    return count;
}

TEST_F(HostHabits, NoTimeInfoAndASubsetOfTheChannels) {
    TestHost host;
    host.supportsTimeInfo = false;
    EXPECT_EQ(std::tuple(host.inputs(), host.outputs(), host.bufferSize()), std::tuple(8, 8, 256));
    EXPECT_EQ(host.latencies(), std::pair(307, 1016));
    ASSERT_EQ(host.createBuffers({5, 0, 2}, {2, 5}), ASE_OK);
    ASSERT_EQ(host->start(), ASE_OK);

    const Echo third = listen(host, 2);
    EXPECT_TRUE(third.isFlawless()) << third;
    EXPECT_EQ(host.echo(5).delays, third.delays);
    EXPECT_TRUE(host.echo(0).delays.empty() && host.echo(0).wrongFrames == 0) << host.echo(0);
    EXPECT_EQ(host.switches().back().time.flags, 0U);

    ASIOSamples position;
    ASIOTimeStamp time;
    host->stop();
    EXPECT_EQ(host->getSamplePosition(&position, &time), ASE_OK);
    EXPECT_EQ(position.value(), host.switchCount() * 256);
}

TEST_F(HostHabits, PositionsAndTimeStampsFollowADriftingDevice) {
    constexpr double kDrift = 1000e-6;
    mRig.run([&] { mDevice.audio().setDrift(kDrift * 1e6); });
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    pump(8s);
    host->stop();

    const std::vector<BufferSwitch> switches = host.switches();
    expectOnePeriodPerSwitch(switches, 256);
    const AsioTimeInfo& early = switches[200].time;
    const AsioTimeInfo& late = switches.back().time;
    EXPECT_EQ(late.flags, kSystemTimeValid | kSamplePositionValid | kSampleRateValid);

    // At the nominal rate the stamps would be 7 ms off by now.
    const double nominalMs = (late.samplePosition.value() - early.samplePosition.value()) / 44.1;
    EXPECT_NEAR((late.systemTime.value() - early.systemTime.value()) / 1e6, nominalMs / (1 + kDrift), 2);
}

TEST_F(HostHabits, OutputReadyInsideTheCallbackOrLate) {
    TestHost host;
    std::atomic<bool> lateOnce = false;
    std::atomic<ASIOError> answer = ASE_NotPresent;
    host.inCallback = [&](size_t) {
        if (!lateOnce.exchange(false)) {
            answer = host->outputReady();
        }
    };
    EXPECT_EQ(host->outputReady(), ASE_NotPresent);
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    const Echo punctual = listen(host);
    EXPECT_TRUE(punctual.isFlawless()) << punctual;
    EXPECT_EQ(answer, ASE_OK);

    // The call comes only while the next switch waits for it. That period is lost, and the next ones keep their place.
    size_t waits = 0;
    const ImportPatch<void(DWORD)> waiting(driverModule(), "Sleep", [&](auto original, DWORD ms) {
        if (++waits == 3) {
            host->outputReady();
        }
        original(ms);
    });
    lateOnce = true;
    pump(200ms);
    const Echo late = host.echo();
    EXPECT_EQ(waits, 3U);
    EXPECT_EQ(late.delays, punctual.delays);
    EXPECT_EQ(std::pair(late.silentFrames, late.wrongFrames), std::pair(size_t{256}, size_t{0}));
}

TEST_F(HostHabits, OutputReadyLeftOutBeforeStop) {
    TestHost host;
    host.inCallback = [&](size_t number) {
        if (number != 10) {
            host->outputReady();
        }
    };
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    {
        // The stop comes from another thread, while the next switch waits for the call.
        std::atomic<bool> stopping = false;
        std::jthread stopper;
        const ImportPatch<decltype(DeviceIoControl)> request(driverModule(), "DeviceIoControl",
                                                             [&](auto original, auto... arguments) {
                                                                 stopping = true;
                                                                 return original(arguments...);
                                                             });
        const ImportPatch<void(DWORD)> waiting(driverModule(), "Sleep", [&](auto original, DWORD ms) {
            if (!stopping) {
                stopper = std::jthread([&] { host->stop(); });
            }
            while (!stopping) {
                Sleep(1);
            }
            original(ms);
        });
        pump(300ms);
        ASSERT_TRUE(stopping);
        stopper.join();
    }
    EXPECT_EQ(host.switchCount(), 11U);

    ASSERT_EQ(host->start(), ASE_OK);
    EXPECT_TRUE(listen(host).isFlawless());
}

TEST_F(HostHabits, AStalledCallbackIsCaughtUp) {
    TestHost host;
    std::atomic<sim::Duration> stall;
    host.inCallback = [&](size_t) {
        if (const sim::Duration duration = stall.exchange({}); duration != sim::Duration()) {
            mRig.sleep(duration);
        }
    };
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    const Echo before = listen(host);

    stall = 80ms;
    pump(100ms);
    const Echo after = listen(host);
    EXPECT_TRUE(after.isFlawless()) << after;
    EXPECT_EQ(after.delays, before.delays);
    expectOnePeriodPerSwitch(host.switches(), 256);

    // This is more than twice what the capture ring holds, and what it has lost is skipped.
    const auto framesNotSeen = [&] {
        uint64_t captured = 0;
        mRig.run([&] { captured = mDevice.audio().statistics().framesCaptured; });
        return static_cast<double>(captured - host.switchCount() * 256);
    };
    const double notSeenBefore = framesNotSeen();
    stall = 900ms;
    pump(1s);
    const Echo overrun = listen(host);
    EXPECT_TRUE(overrun.isFlawless()) << overrun;
    EXPECT_EQ(overrun.delays, before.delays);
    EXPECT_NEAR(framesNotSeen() - notSeenBefore, 2 * 16384, 1024);
}

TEST_F(HostHabits, StopAndRestartFromInsideTheCallback) {
    TestHost host;
    std::atomic<bool> stopped = false;
    host.inCallback = [&](size_t number) {
        if (number == 5) {
            EXPECT_EQ(host->stop(), ASE_OK);
            EXPECT_EQ(host->start(), ASE_OK);
        } else if (number == 200) {
            stopped = host->stop() == ASE_OK;
        }
    };
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    ASSERT_TRUE(pumpUntil([&] { return host.switchCount() > 10; }));
    EXPECT_TRUE(listen(host).isFlawless());
    ASSERT_TRUE(pumpUntil([&] { return stopped.load(); }));
    pump(100ms);
    EXPECT_EQ(host.switchCount(), 201U);

    // The last run ended on the first half, and a new one begins with it all the same.
    ASSERT_EQ(host->start(), ASE_OK);
    EXPECT_TRUE(listen(host).isFlawless());
    const std::vector<BufferSwitch> switches = host.switches();
    expectOnePeriodPerSwitch({switches.begin() + 201, switches.end()}, 256);
}

TEST_F(HostHabits, NoCallbackComesAfterStopIn200Cycles) {
    TestHost host;
    std::atomic<bool> running = false;
    std::atomic<size_t> strays = 0;
    host.inCallback = [&](size_t) { strays += running ? 0 : 1; };
    ASSERT_EQ(host.createBuffers({0}, {0}), ASE_OK);
    for (int cycle = 0; cycle < 200; ++cycle) {
        running = true;
        ASSERT_EQ(host->start(), ASE_OK);

        // Another thread keeps time moving, so that the stop meets the stream at any point.
        const std::jthread clock([&] { mRig.sleep(30ms); });
        pump(std::chrono::milliseconds(cycle % 20));
        ASSERT_EQ(host->stop(), ASE_OK);
        running = false;
    }
    EXPECT_GT(host.switchCount(), 100U);
    EXPECT_EQ(strays, 0U);
}

TEST_F(HostHabits, InitAndReleaseLeaveNothingBehind) {
    const auto session = [&] {
        TestHost host;
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        pump(20ms);
        EXPECT_EQ(managerWindows().size(), 1U);
    };
    session();
    pump(20ms);
    const size_t threads = threadCount();
    const size_t handles = handleCount();
    for (int round = 0; round < 10; ++round) {
        session();
    }
    pump(20ms);
    EXPECT_LE(threadCount(), threads);
    EXPECT_LE(handleCount(), handles);
    EXPECT_TRUE(managerWindows().empty());
}

TEST_F(HostHabits, TheBufferSwitchAllocatesNothingAndTakesNoLock) {
    TestHost host;
    host.inCallback = [&](size_t) { host->outputReady(); };
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);

    std::multiset<std::string> calls;
    const auto noting = [&](const char* name) {
        return [&calls, name](auto original, auto... arguments) {
            calls.insert(name);
            return original(arguments...);
        };
    };
    const ImportPatch<void*(size_t)> heap(driverModule(), "malloc", noting("malloc"));
    const ImportPatch<decltype(WaitForSingleObject)> wait(driverModule(), "WaitForSingleObject", noting("wait"));
    const ImportPatch<decltype(EnterCriticalSection)> lock(driverModule(), "EnterCriticalSection", noting("lock"));
    const ImportPatch<decltype(DeviceIoControl)> request(driverModule(), "DeviceIoControl", noting("request"));
    mRig.sleep(300ms);
    EXPECT_GT(host.switchCount(), 40U);
    EXPECT_EQ(calls, std::multiset<std::string>());
}

TEST_F(HostHabits, A32BitHostIsWokenByEvents) {
    BOOL (*const isWow64)(HANDLE, BOOL*) = [](HANDLE, BOOL* answer) { return *answer = TRUE; };
    const ImportPatch<decltype(GetProcAddress)> lookUp(
        driverModule(), "GetProcAddress", [&](auto original, HMODULE module, const char* name) {
            return name == std::string_view("IsWow64Process")
                       ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(isWow64))
                       : original(module, name);
        });
    TestHost host;
    ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
    EXPECT_TRUE(listen(host).isFlawless());

    secondClient()->setSampleRate(48000);
    EXPECT_TRUE(pumpUntil([&] { return !host.rateMessages.empty(); }));
}

// Only a user who may raise scheduling priorities gets the real-time range. Windows gives an elevated administrator
// that privilege disabled, and the kernel counts it only once the process has enabled it, through a handle to its token
// that was opened with the right to adjust it.
TEST_F(HostHabits, TheBufferSwitchRunsAtThePriorityThatTheUserMayGiveIt) {
    constexpr int32_t kNormalThreadPriority = 8;
    const std::pair<sim::User, int32_t> users[] = {{sim::User::Ordinary, 15}, {sim::User::Administrator, 31}};
    for (const auto& [user, raised] : users) {
        SCOPED_TRACE(user == sim::User::Administrator ? "an administrator" : "an ordinary user");
        mRig.logOn(user);
        TestHost host;
        std::atomic<DWORD> thread = 0;
        host.inCallback = [&](size_t) { thread = GetCurrentThreadId(); };
        ASSERT_EQ(host.createBuffersAndStart(), ASE_OK);
        ASSERT_TRUE(pumpUntil([&] { return thread != 0; }));
        EXPECT_EQ(mRig.kernelPriorityOf(thread), raised);

        ASSERT_EQ(host->stop(), ASE_OK);
        ASSERT_EQ(host->disposeBuffers(), ASE_OK);
        EXPECT_EQ(mRig.kernelPriorityOf(thread), kNormalThreadPriority) << "the thread's own";
    }
}

}  // namespace
}  // namespace test
